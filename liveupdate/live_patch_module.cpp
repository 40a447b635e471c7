// The exported entry point of the patch module (skeleton).
#include <windows.h>

namespace {

class LivePatchSkeleton {
public:
    virtual ~LivePatchSkeleton() = default;
};

} // namespace

extern "C" __declspec(dllexport) void* GetLivePatch() {
    static LivePatchSkeleton patch;
    return &patch;
}
