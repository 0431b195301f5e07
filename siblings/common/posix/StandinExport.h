#pragma once
// Entry points keep default visibility in a library whose symbols are hidden.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
