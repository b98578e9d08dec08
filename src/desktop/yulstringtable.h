#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace yul {

// Ids of the agent's user-visible texts.
enum YulStringId {
    IDS_PROGRESS_OPENING = 9001,
    IDS_SAVED_TITLE = 9002,
    IDS_SAVED = 9003,
    IDS_NO_NETWORK_TITLE = 9004,
    IDS_NO_NETWORK = 9005,
    IDS_LOCKED_BY_COLLABORATOR = 9006,
    IDS_SAVE_LOCKED_BY_COLLABORATOR = 9008,
    IDS_UNSAVED_LOCAL_COPY = 9009,
    IDS_CANNOT_SAVE_REASONS = 9010,
    IDS_COPY_ON_DESKTOP = 9011,
    IDS_SAVE_MANUALLY = 9012,
    IDS_CANNOT_OPEN = 9013,
    IDS_CHECK_CONNECTION = 9014,
    IDS_DELETED_FROM_TASK = 9015,
    IDS_TRY_AGAIN = 9017,
    IDS_SAVE_ERROR_TITLE = 9018,
    IDS_SERVER_PROBLEM = 9019,
    IDS_OPEN_INTERNAL_ERROR = 9020,
    IDS_RESTART_COMPUTER = 9021,
    IDS_SAVE_INTERNAL_ERROR = 9022,
    IDS_SAVE_MANUALLY_AFTER_ERROR = 9023,
    IDS_PROXY_NOT_AUTHORIZED = 9024,
    IDS_SAVE_PROXY_NOT_AUTHORIZED = 9025,
    IDS_DISK_FULL = 9026,
    IDS_UPLOAD_INTERRUPTED = 9027,
};

// The product name: caption of every dialog, message box and balloon.
constexpr const char* kProductDisplayName = "Tandrel Document Editor";

// The agent's string table: texts by id, some with one "%s" for an argument.
class YulStringTable {
public:
    // Result codes of a text that cannot be had.
    static constexpr uint32_t kErrorNotFound = 0x80070716;   // no text with that id
    static constexpr uint32_t kErrorBadFormat = 0x8007000D;  // a conversion other than %s or %%
    // The ids of the table: every text lies between these two.
    static constexpr int kFirstId = IDS_PROGRESS_OPENING;
    static constexpr int kLastId = IDS_UPLOAD_INTERRUPTED;

    // The program's own texts with the deployment's support address: on
    // Windows the string table among its resources, loaded by id; on Linux the
    // texts of withSupportEmail.
    static YulStringTable builtIn();
    // The product's texts as written in the code, with that support address.
    static YulStringTable withSupportEmail(const std::string& supportEmail);
    explicit YulStringTable(std::map<int, std::string> texts);

    // 0 and the text, or the error code.
    uint32_t load(int id, std::string& out) const;
    // The text with each "%s" replaced by argument (used as it is, never as a
    // format) and "%%" by "%".
    uint32_t format(int id, const std::string& argument, std::string& out) const;

private:
    std::map<int, std::string> m_texts;
};

} // namespace yul
