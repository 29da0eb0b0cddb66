#pragma once
// Diagnostics: every message goes through logFilter with a level, the module name, the source
// label and the full function name. Nothing is printed unless the host installs a sink.
#include <cstdarg>

#include "support/thread.h"

namespace Plinto {

/// Level 2: an interface mismatch; 3: refused input or a failure; 4: a notice.
enum LogLevel { kLogMismatch = 2, kLogError = 3, kLogNotice = 4 };

using LogSink = void (*)(int level, const char* module, const char* file, const char* function,
                         int line, const char* message, void* user);

/// Installs the process-wide sink (null removes it).
void setLogSink(LogSink sink, void* user);

/// Formats the message and hands it to the sink, if there is one.
void logFilter(int level, const char* module, const char* file, const char* function, int line,
               const char* tag, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 7, 8)))
#endif
    ;

}  // namespace Plinto

/// Module name of every diagnostic of this library.
#define BUNDLEX_LOG_MODULE "BUNDLEX"

/// Logs "[file:line] tid:N, <message>" from the source label `file` at `line`.
#define BX_LOG_AT(level, file, function, line, fmt, ...)                                    \
    ::Plinto::logFilter((level), BUNDLEX_LOG_MODULE, (file), (function), (line), "Unknown", \
                        "[%s:%d] tid:%d, " fmt, (file), (line),                             \
                        ::Plinto::CThread::getCurrentThreadID(), ##__VA_ARGS__)
