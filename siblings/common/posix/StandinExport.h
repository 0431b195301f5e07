#pragma once
// Entry points keep default visibility in a library whose symbols are hidden.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
#define STANDIN_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
