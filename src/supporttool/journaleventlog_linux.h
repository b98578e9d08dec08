#pragma once

#include "supporttool/ieventlog.h"

#include <log4cplus/logger.h>

namespace yul {

// The event logs on Linux are the systemd journal. The channels are the
// product's own log sources: the relay's entries (syslog identifier
// "TandrelDocumentEditorService") and the user's session journal ("User"). Each
// is exported with `journalctl -o export` as "<channel>.journal".
class JournalEventLog : public IEventLog {
public:
    static constexpr const char* kRelayChannel = "TandrelDocumentEditorService";
    static constexpr const char* kUserChannel = "User";

    // The journal is there when one of `journalFolders` exists. With a `directory`,
    // only the journal files in it are read (the user channel is then the
    // entries of this user's uid).
    explicit JournalEventLog(std::vector<boost::filesystem::path> journalFolders = {"/var/log/journal",
                                                                                    "/run/log/journal"},
                             boost::filesystem::path directory = {});

    bool available() override;
    std::vector<std::string> channels() override;
    bool exportChannel(const std::string& channel, const boost::filesystem::path& file) override;
    std::string exportExtension() const override { return ".journal"; }

    // The journalctl arguments that export a channel; empty for an unknown channel.
    std::vector<std::string> exportArguments(const std::string& channel) const;

private:
    log4cplus::Logger m_logger;
    std::vector<boost::filesystem::path> m_journalFolders;
    boost::filesystem::path m_directory;
};

} // namespace yul
