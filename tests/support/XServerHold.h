#pragma once

#include <gtest/gtest.h>

namespace zorvo::test {

// An X server resets when its last client disconnects and refuses connections while it does;
// every SDL_Quit of the application closes this process's only connection. One more connection
// held for the whole run keeps the server from resetting between two start-ups. libX11 is the
// one SDL loads at run time; the first connection waits out a reset left by an earlier process.
// A test binary that starts and quits SDL several times registers one with
// ::testing::AddGlobalTestEnvironment.
class XServerHold : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

    // Whether the held connection could be opened.
    static bool Reachable() { return reachable; }

private:
    static inline bool reachable = false;
    void* lib_ = nullptr;
    void* display_ = nullptr;
};

} // namespace zorvo::test
