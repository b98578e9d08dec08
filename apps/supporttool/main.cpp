// TandrelDocumentEditorSupportTool: gathers diagnostics and saves them as a zip.
#include "common/version.h"

#include <cstdio>

int main() {
    std::printf("TandrelDocumentEditorSupportTool %s\nUsage: TandrelDocumentEditorSupportTool\n",
                yul::kProductVersion);
    return 0;
}
