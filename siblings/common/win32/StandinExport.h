#pragma once
// Entry points are the DLL's exports.
#define STANDIN_EXPORT extern "C" __declspec(dllexport)
