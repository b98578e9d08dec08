// TandrelDocumentEditorService: the loopback relay between browser pages and agents.
#include "common/version.h"

#include <cstdio>

int main() {
    std::printf("TandrelDocumentEditorService %s\nUsage: TandrelDocumentEditorService [-install | -remove]\n",
                yul::kProductVersion);
    return 0;
}
