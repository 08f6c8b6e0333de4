/*
 * Formats messages once and sends the same text to the debug output, standard output and, after a
 * successful start, a spdlog file. Startup publishes the logger through an atomic flag, so threads
 * that print need no lock to find it. The file path is taken from the root at startup, so a later
 * root change does not move the log.
 */
#include <zorvo/core/zorvoLog.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <zorvo/core/zorvoFios.h>
#include <zorvo/platform/detail/zorvoPlatformDebug.h>

namespace {

std::atomic<bool> g_logStarted{false};
std::shared_ptr<spdlog::logger> g_logger; // written once, before g_logStarted is set

// Indexed by code minus ErrNone, so the order must match the error codes and the last entry must
// stay the text of ErrUnknown.
const char* const kErrorTexts[] = {
    "No error",
    "File not found",
    "Failed to compile shader",
    "Failed to allocate main memory",
    "File version error. Please reconvert.",
    "Failed to load file",
    "Failed to clone resource",
    "Invalid file format",
    "Shader error",
    "Compressed file can't be opened more than 16 at the same time.",
    "Invalid texture format",
    "Unknown error",
};

} // namespace

extern "C" {

void zorvo_printf(const char* format, ...) {
    char buffer[2048];
    buffer[0] = '\0';
    if (format) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
    }
    // Measured from the buffer because vsnprintf returns the untruncated length: a message of 3000
    // characters is written as 2047.
    const std::size_t length = std::strlen(buffer);
    zorvo::platform::DebugOutput(buffer);
    std::fwrite(buffer, 1, length, stdout);
    if (g_logStarted.load(std::memory_order_acquire)) {
        try {
            // Plain text: braces in the message are not a format.
            g_logger->log(spdlog::source_loc{}, spdlog::level::info,
                          spdlog::string_view_t(buffer, length));
            // Flushed per message, so the text has left the logger's buffer even if the process
            // aborts next.
            g_logger->flush();
        } catch (...) {}
    }
}

const char* zorvo_errstr(unsigned int code) {
    if (code < ErrNone || code > ErrUnknown) return kErrorTexts[ErrUnknown - ErrNone];
    return kErrorTexts[code - ErrNone];
}

void zorvo_logg_start(void) {
    if (g_logStarted.load(std::memory_order_acquire)) return;
    const std::string path = std::string(zorvo::zorvoFios::Instance().GetRoot()) + "error.log";
    try {
        // The final false selects appending. spdlog throws if the file cannot be opened, which
        // leads to the handlers below.
        auto logger = spdlog::basic_logger_mt("log", path, false);
        logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
            "%v", spdlog::pattern_time_type::local, "\r\n"));
        logger->set_level(spdlog::level::info);
        spdlog::set_default_logger(logger);
        g_logger = std::move(logger);
        // Set last: the release store pairs with the acquire load in zorvo_printf, so a thread
        // that sees true also sees g_logger assigned.
        g_logStarted.store(true, std::memory_order_release);
    } catch (const std::exception& e) {
        // The flag is still clear here, so this message does not touch the logger.
        zorvo_printf("Cannot start the log file %s: %s\n", path.c_str(), e.what());
    } catch (...) {
        zorvo_printf("Cannot start the log file %s\n", path.c_str());
    }
}

} // extern "C"

namespace zorvo {

const char* GetGLErrorName(unsigned int error) {
    switch (error) {
    case 0x500: return "INVALID_ENUM";
    case 0x501: return "INVALID_VALUE";
    case 0x502: return "INVALID_OPERATION";
    case 0x503: return "STACK_OVERFLOW";
    case 0x504: return "STACK_UNDERFLOW";
    case 0x505: return "OUT_OF_MEMORY";
    // Zero, OpenGL's value for no error, also ends here.
    default: return "UNKNOWN";
    }
}

} // namespace zorvo
