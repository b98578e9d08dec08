// Build tool: writes the relay's systemd unit for the package. It drives the
// service's own "-install" path with a service manager that reports the installed
// program's path and writes the unit text to a file instead of the unit directory,
// so the packaged unit is exactly what "TandrelDocumentEditorService -install"
// writes on a machine.
//
// Usage: tandrel-write-unit <installed program path> <output file>
#include "relay/yulwinservice.h"
#include "relay/yulwinserviceplatform_linux.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace {

class UnitFilePlatform : public yul::YulWinServicePlatformLinux {
public:
    UnitFilePlatform(std::string programPath, std::string outputPath)
        : m_programPath(std::move(programPath)), m_outputPath(std::move(outputPath)) {}

    uint32_t moduleFileName(std::string& path) override {
        path = m_programPath;
        return 0;
    }
    uint32_t openManager() override { return 0; }
    uint32_t createService(const yul::ServiceConfig& config) override {
        std::ofstream out(m_outputPath, std::ios::binary | std::ios::trunc);
        out << unitText(config);
        out.close();
        if (!out)
            return yul::kErrorAccessDenied;
        m_written = true;
        return 0;
    }
    bool written() const { return m_written; }

private:
    std::string m_programPath;
    std::string m_outputPath;
    bool m_written = false;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <installed program path> <output file>\n", argv[0]);
        return 2;
    }
    auto platform = std::make_shared<UnitFilePlatform>(argv[1], argv[2]);
    yul::YulWinService service([] { return std::unique_ptr<yul::IYulWinServiceRelayCore>(); }, platform);
    char program[] = "TandrelDocumentEditorService";
    char option[] = "-install";
    char* arguments[] = {program, option, nullptr};
    service.processCommandLine(2, arguments);
    if (!platform->written()) {
        std::fprintf(stderr, "%s: the unit could not be written\n", argv[0]);
        return 1;
    }
    return 0;
}
