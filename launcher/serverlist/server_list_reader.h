// The records of the server list "ServerList.xml" and how a parsed document becomes them. No
// Windows headers: the reader also builds natively for fuzzing. server_list.h adds reading the file
// (plain or scrambled) and downloading it.
//
// The file is UTF-8 XML:
//
//   <quenda expires="2027-01-31T00:00:00Z" sequence="1797206400">
//     <area pid="1" name="推荐">
//       <server sid="101" name="一区" address="10.0.0.1" chargeIp="10.0.0.2" port="7000"
//               state="1"/>
//     </area>
//   </quenda>
#pragma once

#include "rules/server_list_limits.h"

#include <wx/string.h>

#include <cstdint>
#include <string>
#include <vector>

class CMarkup;

// One game server of an area.
struct ServerEntry {
    std::wstring name;     // "name": the text of its line in the server list popup
    std::wstring sid;      // "sid": the identity the stored pick is found again by
    std::wstring port;     // "port"
    int32_t state = 0;     // "state": kept, not used
    std::wstring address;  // "address"
    std::wstring chargeIp; // "chargeIp": the server's second address
};

// One area: a group of servers behind one of the update panel's area buttons.
struct AreaEntry {
    int32_t pid = 0;   // "pid": kept, not used
    std::wstring name; // "name": kept, not used
    std::vector<ServerEntry> servers;
};

enum class ServerListOutcome {
    Read,      // root "quenda": the areas are the list
    OtherRoot, // an XML file whose root is another element: nothing in it is read
    NotLoaded, // missing, or neither XML nor scrambled XML (its ".tmp" copy may be left behind)
    Refused,   // beyond the limits of server_list_limits.h
};

struct ServerListFile {
    ServerListOutcome outcome = ServerListOutcome::NotLoaded;
    std::vector<AreaEntry> areas; // only for Read
    // The root's "expires" and "sequence" as written (only for Read; empty when absent): what a
    // signed list must carry (common/update_signature.h kSequenceAttribute).
    std::wstring expires;
    std::wstring sequence;
};

// The list a loaded document holds: Read with its areas, OtherRoot, or Refused with the reason in
// *refusal (for the run log). Elements and attributes other than those of the format are skipped;
// a repeated attribute gives its last value; the servers of an area without attributes are not
// read. A document that is not loaded has no root: OtherRoot.
ServerListFile ReadServerListDocument(const CMarkup& document, wxString* refusal);
