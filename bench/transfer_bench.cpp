// Transfer throughput against the stand-in service, beside curl on the same URL:
//   download of a 512 MiB attachment (downloadInternal vs curl -o),
//   upload (copy with hash, then send, vs curl --data-binary @file),
//   hashFile vs sha1sum on the same file,
//   and the peak resident memory of this process, which plays the agent.
// Run by hand: ./bench/transfer_bench [MiB]   (default 512)
#include "transfer/curlcontext.h"
#include "transfer/yulfiletransport.h"
#include "transfer/yulfiletransportimpl.h"

#include "recordingipccontroller.h"
#include "standinprocess.h"
#include "transfertestsupport.h"

#include <boost/filesystem.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <sys/resource.h>

using namespace transfertest;
using Impl = yul::YulFileTransportImpl;

namespace {

double secondsOf(const std::function<bool()>& run, bool& ok)
{
    const auto start = std::chrono::steady_clock::now();
    ok = run() && ok;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of a few runs: the machine is shared, the slowest run says little.
double best(int runs, const std::function<bool()>& run, bool& ok)
{
    double fastest = 1e9;
    for (int i = 0; i < runs; ++i)
        fastest = std::min(fastest, secondsOf(run, ok));
    return fastest;
}

void makeFile(const fs::path& file, long long bytes)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(file.c_str(), "wb"), &std::fclose);
    std::vector<char> block(1 << 20);
    unsigned state = 12345;
    for (long long done = 0; done < bytes; done += static_cast<long long>(block.size())) {
        for (auto& c : block)
            c = static_cast<char>(state = state * 1103515245u + 12345u);
        std::fwrite(block.data(), 1, static_cast<size_t>(std::min<long long>(block.size(), bytes - done)), out.get());
    }
}

void report(const char* what, double mib, double ours, double theirs, double goal)
{
    std::printf("%-34s ours %7.1f MiB/s  reference %7.1f MiB/s  ratio %.2f (goal >= %.2f)\n", what, mib / ours,
                mib / theirs, theirs / ours, goal);
}

} // namespace

int main(int argc, char** argv)
{
    const long long mib = argc > 1 ? std::atoll(argv[1]) : 512;
    const long long bytes = mib << 20;
    const int runs = 2;
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        ::unsetenv(name);

    TempFolder root("transfer-bench");
    const fs::path identity = root.path() / "identity";
    if (runProgram({MAKE_IDENTITY_SCRIPT, identity.string(), "www.tandrel.example"}) != 0) {
        std::cerr << "cannot make an identity\n";
        return 1;
    }
    StandinProcess standin(STANDIN_PROGRAM, identity, root.path() / "standin-data");
    if (!standin.started()) {
        std::cerr << "the stand-in did not start\n";
        return 1;
    }
    const std::string connectTo = "www.tandrel.example:443:127.0.0.1:" + std::to_string(standin.port());
    fs::create_directories(root.path() / "sysconf");
    writeFile(root.path() / "sysconf" / "registry.ini",
              "[SOFTWARE\\Tandrel\\TandrelDocumentEditor\\Deployment]\nServiceCaFile=" + (identity / "ca.pem").string() +
                  "\nConnectTo=" + connectTo + "\n");
    ::setenv("TANDREL_SYSCONF_DIR", (root.path() / "sysconf").c_str(), 1);

    const fs::path source = root.path() / "source.bin";
    makeFile(source, bytes);
    StandinControl control(standin.controlPort());
    const std::string id = control.addAttachmentFile("Big.bin", source);
    const std::string token = control.token(id, "42", 3600);
    if (id.empty() || token.empty()) {
        std::cerr << "cannot create the attachment\n";
        return 1;
    }

    TestStore store;
    auto file = store.add("https://www.tandrel.example/", "bench/Big.bin", token);
    RecordingIpcController controller;
    yul::YulFileTransport transport(controller);
    auto impl = boost::shared_ptr<Impl>(new Impl(&transport));
    yul::YulNet::CurlContext::globalInit();
    const fs::path curlTarget = root.path() / "curl.bin";
    const std::string auth = "Authorization: token " + token;
    const std::string url = "https://www.tandrel.example/ui/doceditor_download_attachment";
    const std::string uploadUrl = "https://www.tandrel.example/ui/doceditor_upload_attachment";
    const std::string ca = (identity / "ca.pem").string();
    bool ok = true;

    const double download = best(runs, [&] {
        yul::YulNet::CurlContext context;
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(file->path().c_str(), "wb"), &std::fclose);
        std::setvbuf(out.get(), nullptr, _IONBF, 0);
        return context.init(file->url()) && impl->downloadInternal(context, file, out.get()) == Impl::TRANSFER_OK;
    }, ok);
    const double curlDownload = best(runs, [&] {
        return runProgram({"curl", "-sSf", "-X", "POST", "--data-binary", "", "-H", auth, "-H",
                           "Content-Type: application/octet-stream", "--connect-to", connectTo, "--cacert", ca,
                           "--noproxy", "*", "-o", curlTarget.string(), url}) == 0;
    }, ok);
    ok = ok && fs::file_size(file->path()) == static_cast<uintmax_t>(bytes) &&
         fs::file_size(curlTarget) == static_cast<uintmax_t>(bytes);

    const fs::path copy = root.path() / "staged.bin";
    const double upload = best(runs, [&] {
        std::string hash;
        if (!Impl::copyFileWithHash(file->path(), copy, hash))
            return false;
        yul::YulNet::CurlContext context;
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(copy.c_str(), "rb"), &std::fclose);
        std::setvbuf(in.get(), nullptr, _IONBF, 0);
        return context.init(file->url()) && impl->uploadInternal(context, file, in.get()) == Impl::TRANSFER_OK;
    }, ok);
    const double curlUpload = best(runs, [&] {
        return runProgram({"curl", "-sSf", "-o", "/dev/null", "-H", auth, "-H", "Content-Type: application/octet-stream",
                           "-H", "Expect:", "--data-binary", "@" + curlTarget.string(), "--connect-to", connectTo,
                           "--cacert", ca, "--noproxy", "*", uploadUrl}) == 0;
    }, ok);

    std::string hash;
    const double hashing = best(runs, [&] { return Impl::hashFile(source, hash); }, ok);
    const double sha1sum = best(runs, [&] {
        return runProgram({"sha1sum", source.string()}) == 0;
    }, ok);

    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("transfer_bench: %lld MiB, best of %d runs, stand-in over HTTPS on loopback\n", mib, runs);
    report("download (downloadInternal)", static_cast<double>(mib), download, curlDownload, 0.95);
    report("upload (copy with hash + send)", static_cast<double>(mib), upload, curlUpload, 0.90);
    report("hashFile vs sha1sum", static_cast<double>(mib), hashing, sha1sum, 1.0);
    std::printf("%-34s %.1f MB (goal <= 30 MB)\n", "peak RSS of the agent side", usage.ru_maxrss / 1024.0);
    if (!ok) {
        std::cerr << "a transfer failed; the figures are not valid\n";
        return 1;
    }
    return 0;
}
