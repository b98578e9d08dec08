// Any text through the wire reader and the log masker: neither may crash,
// however deep or long the text, and the log form never shows a token.
#include "common/secretmask.h"
#include "common/wirejson.h"
#include "tokencheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    yul::WireJson::Tree tree;
    if (yul::WireJson::read(text, tree)) {
        // What was read is never deeper than the limit, and a message (an object
        // or array; messages are never bare scalars) writes back readable.
        if (yul::WireJson::nestingDepth(text) > yul::WireJson::kMaxDepth)
            abort();
        if (!tree.empty()) {
            yul::WireJson::Tree again;
            if (!yul::WireJson::read(yul::WireJson::write(tree), again))
                abort();
        }
    }
    // The log form is either a placeholder or a message; judged by its members,
    // not its spelling: a member name may itself end in an escaped "authToken.
    const std::string logged = yul::SecretMask::forLog(text);
    if (fuzzcheck::logFormShowsAToken(logged))
        abort();
    return 0;
}
