/*
 * Opens one X connection through a libX11 loaded at run time, and closes it after the tests.
 */
#include "support/XServerHold.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace zorvo::test {

void XServerHold::SetUp() {
    if (!std::getenv("DISPLAY") || !(lib_ = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL))) {
        return;
    }
    auto open = reinterpret_cast<void* (*)(const char*)>(dlsym(lib_, "XOpenDisplay"));
    // Tries up to 100 times, 20 ms apart, so about two seconds.
    for (int attempt = 0; open && !display_ && attempt < 100; ++attempt) {
        display_ = open(nullptr);
        if (!display_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    reachable = display_ != nullptr;
}

void XServerHold::TearDown() {
    if (display_) {
        // Must come before dlclose, as the function lives in that library.
        reinterpret_cast<int (*)(void*)>(dlsym(lib_, "XCloseDisplay"))(display_);
    }
    if (lib_) {
        dlclose(lib_);
    }
}

} // namespace zorvo::test
