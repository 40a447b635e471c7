// How a parsed server list document becomes the list's records.
#include "launcher/serverlist/server_list_reader.h"

#include "ui/markup.h"

#include <cwchar>

namespace {

// Why a list was refused; empty while it is within the limits.
struct Refusal {
    wxString reason;
    // The text is the flag: code that refuses must set a non-empty reason, or the loops below
    // carry on and the list is accepted.
    explicit operator bool() const { return !reason.empty(); }
};

// Takes the attribute's value (the last one when it is repeated) into out when present.
bool TakeValue(const CMarkupNode& node, const wchar_t* name, std::wstring* out, Refusal* refusal) {
    // False means either absent or too long; only the refusal tells the two apart. In both cases
    // out keeps what it held, so a field keeps its default.
    if (!node.HasAttribute(name))
        return false;
    const wchar_t* value = node.GetAttributeValue(name);
    const size_t length = wcslen(value);
    // A value of exactly the limit is still taken; the length is checked before anything is
    // copied.
    if (length > kMaxServerListValueChars) {
        refusal->reason = wxString::Format("attribute %s of %lu characters, more than %lu", name,
                                           static_cast<unsigned long>(length),
                                           static_cast<unsigned long>(kMaxServerListValueChars));
        return false;
    }
    out->assign(value, length);
    return true;
}

// Reads on after an over-long value, so with two of them the reason names the later one. The
// half-filled entry does no harm, since a refusal drops the whole list.
ServerEntry ReadServer(const CMarkupNode& node, Refusal* refusal) {
    ServerEntry server;
    TakeValue(node, L"sid", &server.sid, refusal);
    TakeValue(node, L"name", &server.name, refusal);
    TakeValue(node, L"address", &server.address, refusal);
    TakeValue(node, L"chargeIp", &server.chargeIp, refusal);
    TakeValue(node, L"port", &server.port, refusal);
    std::wstring state;
    // Text that is not a number gives 0 and trailing text is ignored: "2x" becomes 2. Without the
    // attribute the default stays.
    if (TakeValue(node, L"state", &state, refusal))
        server.state = static_cast<int32_t>(wcstol(state.c_str(), nullptr, 10));
    return server;
}

AreaEntry ReadArea(const CMarkupNode& node, Refusal* refusal) {
    // An area without attributes comes back with no servers, yet the caller still appends it and
    // counts it towards the area limit.
    AreaEntry area;
    // The servers of an area count only when the area element has attributes of its own.
    if (!node.HasAttributes())
        return area;
    std::wstring pid;
    if (TakeValue(node, L"pid", &pid, refusal))
        area.pid = static_cast<int32_t>(wcstol(pid.c_str(), nullptr, 10));
    TakeValue(node, L"name", &area.name, refusal);
    // An over-long pid or name has already set the refusal, and then no server is read.
    for (CMarkupNode child = node.GetChild(); child.IsValid() && !*refusal;
         child = child.GetSibling()) {
        if (wcscmp(child.GetName(), L"server") != 0)
            continue;
        // Tested after the name filter and before the append: other elements do not count, and a
        // full area is refused only when one more server follows.
        if (area.servers.size() == kMaxServersPerArea) {
            refusal->reason = wxString::Format("an area of more than %lu servers",
                                               static_cast<unsigned long>(kMaxServersPerArea));
            break;
        }
        area.servers.push_back(ReadServer(child, refusal));
    }
    return area;
}

std::vector<AreaEntry> ReadAreas(const CMarkupNode& root, Refusal* refusal) {
    std::vector<AreaEntry> areas;
    for (CMarkupNode child = root.GetChild(); child.IsValid() && !*refusal;
         child = child.GetSibling()) {
        if (wcscmp(child.GetName(), L"area") != 0)
            continue;
        if (areas.size() == kMaxServerListAreas) {
            refusal->reason = wxString::Format("more than %lu areas",
                                               static_cast<unsigned long>(kMaxServerListAreas));
            break;
        }
        areas.push_back(ReadArea(child, refusal));
    }
    return areas;
}

} // namespace

ServerListFile ReadServerListDocument(const CMarkup& document, wxString* refusalReason) {
    ServerListFile result;
    const CMarkupNode root = document.GetRoot();
    if (wcscmp(root.GetName(), L"quenda") != 0) {
        result.outcome = ServerListOutcome::OtherRoot;
        return result;
    }
    Refusal refusal;
    std::vector<AreaEntry> areas = ReadAreas(root, &refusal);
    // All or nothing: the areas read before the refusal are not handed out.
    if (refusal) {
        result.outcome = ServerListOutcome::Refused;
        *refusalReason = refusal.reason;
        return result;
    }
    result.outcome = ServerListOutcome::Read;
    result.areas = std::move(areas);
    Refusal unused; // the values are checked where a key asks for them
    // An over-long value here leaves its field unset, but the outcome stays Read.
    TakeValue(root, L"expires", &result.expires, &unused);
    TakeValue(root, L"sequence", &result.sequence, &unused);
    return result;
}
