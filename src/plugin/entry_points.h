// The eight functions the host calls. Each takes the host's request record
// and reply record and returns 0; the outcome is the reply's status field
// (0 success, -1 failure). Field offsets are little-endian bytes.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define VARNHOLT_EXPORT __declspec(dllexport)
#else
#define VARNHOLT_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
VARNHOLT_EXPORT int32_t Load(void* request, void* reply);
VARNHOLT_EXPORT int32_t Unload(void* request, void* reply);
VARNHOLT_EXPORT int32_t Open(void* request, void* reply);
VARNHOLT_EXPORT int32_t Close(void* request, void* reply);
VARNHOLT_EXPORT int32_t Read(void* request, void* reply);
VARNHOLT_EXPORT int32_t Write(void* request, void* reply);
VARNHOLT_EXPORT int32_t Seek(void* request, void* reply);
VARNHOLT_EXPORT int32_t IOCTL(void* request, void* reply);
}

class ipManager;

// The manager created by Load, or null (for tests that link the objects).
ipManager* currentManager();
