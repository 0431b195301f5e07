#pragma once
// Entry points are the DLL's exports.
#define STANDIN_EXPORT extern "C" __declspec(dllexport)
// Formats go through mingw's standard printf (%zu, %lld), not the system's.
#define STANDIN_PRINTF_FORMAT(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
