// A process that looks like a running agent to the support tool: it listens on
// an ephemeral loopback port, writes "<pid> <port>" to the file named by its
// first argument and waits to be killed. With a second argument "child" it first
// starts a copy of itself (the worker), which writes to "<file>.child" and dies
// with its parent.
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const std::string portFile = argv[1];
    if (argc > 2 && std::strcmp(argv[2], "child") == 0) {
        pid_t child = fork();
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const std::string childFile = portFile + ".child";
            execl("/proc/self/exe", argv[0], childFile.c_str(), static_cast<char*>(nullptr));
            _exit(3);
        }
    }
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 4;
    const std::string temp = portFile + ".tmp";
    FILE* out = std::fopen(temp.c_str(), "w");
    if (!out)
        return 5;
    std::fprintf(out, "%d %d\n", static_cast<int>(getpid()), ntohs(address.sin_port));
    std::fclose(out);
    std::rename(temp.c_str(), portFile.c_str());
    for (;;)
        pause();
}
