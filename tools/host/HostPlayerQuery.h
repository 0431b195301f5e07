// The player stand-in's test query, reached in the copy the library loaded:
// the host opens the same file again (the loader hands back the loaded
// copy) and resolves the query by name. Without it the host shows what the
// exports give.
#pragma once

#include <string>

#include "runtime/mox.h"
#include "siblings/kinemod/KinemodStandinQuery.h"

namespace host {

class CHostPlayerQuery {
public:
    CHostPlayerQuery() = default;
    ~CHostPlayerQuery();
    CHostPlayerQuery(const CHostPlayerQuery&) = delete;
    CHostPlayerQuery& operator=(const CHostPlayerQuery&) = delete;

    // The player stand-in of the folder the library was started with.
    bool Attach(const std::string& strFolder);
    void Detach();
    bool Attached() const { return m_pfnQuery != nullptr; }

    // Sums over every stream the player has seen since it was loaded.
    bool Totals(KINEVO_STANDIN_STATS& stats) const;

private:
    MOX_HANDLE m_hPlayer = nullptr;
    PFN_Kinevo_StandinQuery m_pfnQuery = nullptr;
};

}  // namespace host
