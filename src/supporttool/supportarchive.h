#pragma once

#include "supporttool/idumpedinfo.h"

#include <boost/filesystem/path.hpp>

#include <string>

namespace yul {

// Names inside the temporary folder the archive is built in.
constexpr const char* kCollectionFolderName = "support_tool";
constexpr const char* kArchiveFileName = "support_tool_data.zip";
constexpr const char* kArchiveRootEntry = "support_tool\\";

// Writes a collector's text file, replacing an existing one. The text is kept as
// it is (UTF-8, CR LF line breaks). False when the file cannot be written.
bool writeReportFile(const boost::filesystem::path& file, const std::string& text);

// Deletes the folder and everything below it. Links are removed, never followed.
// False as soon as something cannot be deleted.
bool removeFolderTree(const boost::filesystem::path& folder);

// Lets every collector write its files into tempFolder/support_tool and packs
// that folder as tempFolder/support_tool_data.zip (leftovers of an earlier run
// are replaced). The collection folder is removed again; the archive is left for
// the caller. True with the archive's path on success.
bool createArchive(const boost::filesystem::path& tempFolder, const DumpedInfoList& collectors,
                   boost::filesystem::path& archive);

// The whole save: builds the archive in a temporary folder, copies it over
// `destination` and removes what it left in the temporary folder. True when the
// copy is in place.
// Windows: the user's temporary folder (GetTempPathW), the archive copied with
// CopyFileW and deleted there after the copy.
// Linux: a fresh private folder under $TMPDIR (default /tmp), removed
// afterwards. The archive holds the agent's log and the user's journal, so the
// destination is owner-only (0600), also when it existed before.
bool saveArchive(const DumpedInfoList& collectors, const boost::filesystem::path& destination);

} // namespace yul
