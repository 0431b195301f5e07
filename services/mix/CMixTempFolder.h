// The private folder of one mix's raw frame files: a new folder with a
// random name beside the output file, made fresh (never an existing one), and
// removed with its files once, on every way out.
#pragma once

#include <string>

namespace gafren {

class CMixTempFolder {
public:
    CMixTempFolder() = default;
    ~CMixTempFolder() { Remove(); }
    CMixTempFolder(const CMixTempFolder&) = delete;
    CMixTempFolder& operator=(const CMixTempFolder&) = delete;

    // Makes the folder inside strParent ("" for the current folder).
    bool Create(const std::string& strParent);
    bool Exists() const { return !m_strPath.empty(); }
    const std::string& Path() const { return m_strPath; }
    std::string VideoRawPath() const;
    std::string AudioRawPath() const;
    // Deletes the raw files and the folder; later calls do nothing.
    void Remove();

private:
    std::string m_strPath;
};

// The folder part of a path, its last separator included ("" for a bare name).
std::string MixFolderOf(const std::string& strPath);

}  // namespace gafren
