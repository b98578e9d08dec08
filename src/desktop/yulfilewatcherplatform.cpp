#include "desktop/yulfilewatcherplatform.h"

#include "desktop/isknownappextension.h"
#include "desktop/runningdocumentprobe.h"

#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <vector>

namespace yul {

std::unique_ptr<IRunningDocumentProbe> YulFileWatcherPlatform::createProbe()
{
    return std::unique_ptr<IRunningDocumentProbe>(new RunningDocumentProbe);
}

bool YulFileWatcherPlatform::isKnownAppExtension(const std::string& extension)
{
    return yul::isKnownAppExtension(extension);
}

bool YulFileWatcherPlatform::readSignature(const boost::filesystem::path& path, FileSignature& signature)
{
    return FileSignature::read(path, signature);
}

bool YulFileWatcherPlatform::hashFile(const boost::filesystem::path& path, std::string& hash)
{
    // TEMPORARY until the transfer library's hashFile lands.
    std::ifstream in(path.string(), std::ios::binary);
    if (!in)
        return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
    std::vector<char> block(131072);
    while (in) {
        in.read(block.data(), block.size());
        EVP_DigestUpdate(ctx, block.data(), static_cast<size_t>(in.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    if (in.bad())
        return false;
    hash.clear();
    char hex[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        hash += hex;
    }
    return true;
}

} // namespace yul
