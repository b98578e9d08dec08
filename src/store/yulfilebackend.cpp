#include "store/yulfilebackend.h"

#include "common/atomicfile.h"
#include "common/datafolder.h"
#include "store/privatestorage.h"

#include <boost/filesystem/operations.hpp>
#include <log4cplus/loggingmacros.h>


namespace yul {

namespace fs = boost::filesystem;

bool YulFileBackend::isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

bool YulFileBackend::isStorableValue(const std::string& value) {
    return value.size() <= kMaxValueSize && value.find('\n') == std::string::npos;
}

YulFileBackend::YulFileBackend()
    : logger_(log4cplus::Logger::getInstance("YulFileBackend")) {
    // Without a data folder the store lives under the current directory.
    root_ = agentDataFolder() / "db" / "metadata";
}

YulFileBackend::~YulFileBackend() {
    LOG4CPLUS_DEBUG(logger_, "~YulFileBackend");
}

bool YulFileBackend::folderPath(const fs::path& folder, fs::path& out) {
    if (!isPlainName(folder.string())) {
        LOG4CPLUS_ERROR_FMT(logger_, "Invalid metadata folder '%s'", folder.string().c_str());
        return false;
    }
    out = root_ / folder;
    return true;
}

bool YulFileBackend::initMetadata(const fs::path& folder) {
    fs::path dir;
    if (!folderPath(folder, dir))
        return false;
    boost::system::error_code ec;
    const fs::file_status st = fs::status(dir, ec);
    // An existing path is accepted whatever it is; opening files below it reports any problem.
    if (!ec && fs::exists(st))
        return true;
    if (!PrivateStorage::createDirectories(dir, ec)) {
        LOG4CPLUS_ERROR_FMT(logger_, "Failed to create metadata dir '%s'", dir.string().c_str());
        return false;
    }
    return true;
}

bool YulFileBackend::readAll(const fs::path& folder, ValueMap& values) {
    // The folder is made sure of once for all of its values.
    if (!initMetadata(folder))
        return true;
    for (auto& entry : values)
        readValue(folder, entry.first, entry.second);
    return true;
}

bool YulFileBackend::read(const fs::path& folder, const std::string& key, std::string& value) {
    return initMetadata(folder) && readValue(folder, key, value);
}

bool YulFileBackend::readValue(const fs::path& folder, const std::string& key, std::string& value) {
    if (!isPlainName(key)) {
        LOG4CPLUS_ERROR_FMT(logger_, "Failed to read metadata %s for data file in '%s'", key.c_str(),
                            folder.string().c_str());
        return false;
    }
    const fs::path file = root_ / folder / key;
    boost::system::error_code ec;
    std::string text;
    if (!AtomicFile::read(file, text, ec, kMaxValueSize)) {
        if (ec == boost::system::errc::no_such_file_or_directory || ec == boost::system::errc::not_a_directory)
            return false; // no such value
        if (ec == boost::system::errc::file_too_large)
            LOG4CPLUS_ERROR_FMT(logger_, "metadata %s too big for data file in '%s'", key.c_str(),
                                folder.string().c_str());
        else
            LOG4CPLUS_ERROR_FMT(logger_, "Failed to read metadata %s for data file in '%s'", key.c_str(),
                                folder.string().c_str());
        return false;
    }
    // The value is the first line; a line end written on Windows is a carriage
    // return and a line feed.
    const std::size_t end = text.find('\n');
    if (end != std::string::npos) {
        text.erase(end);
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
    }
    value = text;
    return true;
}

bool YulFileBackend::writeAll(const fs::path& folder, const ValueMap& values) {
    for (const auto& entry : values)
        if (!write(folder, entry.first, entry.second))
            return false;
    return true;
}

bool YulFileBackend::write(const fs::path& folder, const std::string& key, const std::string& value) {
    if (!initMetadata(folder))
        return false;
    // A value the reader would cut short or refuse would turn into a different
    // value, or a broken document, at the next start.
    if (!isStorableValue(value)) {
        LOG4CPLUS_ERROR_FMT(logger_, "metadata %s cannot be stored for data file in '%s': %u bytes%s", key.c_str(),
                            folder.string().c_str(), static_cast<unsigned>(value.size()),
                            value.find('\n') == std::string::npos ? "" : ", line feed");
        return false;
    }
    // Replaced whole: a reader, a crash or a power cut never finds the value empty.
    boost::system::error_code ec;
    if (!isPlainName(key) || !AtomicFile::write(root_ / folder / key, value, ec)) {
        LOG4CPLUS_ERROR_FMT(logger_, "Failed to write metadata %s for data file in '%s'", key.c_str(),
                            folder.string().c_str());
        return false;
    }
    return true;
}

bool YulFileBackend::remove(const fs::path& folder) {
    LOG4CPLUS_INFO_FMT(logger_, "Remove '%s'", folder.string().c_str());
    fs::path dir;
    if (!folderPath(folder, dir))
        return false;
    boost::system::error_code ec;
    fs::remove_all(dir, ec);
    return !ec;
}

bool YulFileBackend::exists(const fs::path& folder) {
    fs::path dir;
    if (!folderPath(folder, dir))
        return false;
    boost::system::error_code ec;
    const fs::file_status st = fs::status(dir, ec);
    return !ec && fs::exists(st);
}

} // namespace yul
