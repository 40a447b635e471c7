// Compiled only for the compiler's class dump, never linked: the build reads the virtual table
// of the class below to check that CLivePatch's slots keep the order of the contract
// (check_slot_order.cmake). A final class names every slot it overrides in the dump, where the
// abstract class would show only "__cxa_pure_virtual".
#include "common/live_patch.h"

class SlotOrderProbe final : public CLivePatch {
public:
    void __thiscall Destroy() override {}
    bool __thiscall Initialize(const wxXmlNode*) override { return false; }
    bool __thiscall Connect(const wchar_t*, const wchar_t*, wxString) override { return false; }
    bool __thiscall Update(const wxString*, const wxString*) override { return false; }
    wxString __thiscall GetNewVersion() override { return {}; }
    wxString __thiscall GetServerVersion() override { return {}; }
    wxString __thiscall GetServerLVersion() override { return {}; }
    int __thiscall GetPatchState() override { return 0; }
    void __thiscall Release() override {}
};

SlotOrderProbe* MakeSlotOrderProbe() {
    return new SlotOrderProbe;
}
