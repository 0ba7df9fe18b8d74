// The floor of an HTTP round trip on this machine: one thread, epoll, every request on a
// kept-alive connection answered at once with a fixed 200 answer of the head ravelin-mapd
// sends, nothing parsed but the blank line that ends a head. What wrk measures against it
// is the loopback round trip that no server can beat, for a body of that size.
//
//   bench_http_responder [BODY_BYTES]    (default 2, as /health's "ok"); prints
//                                        "listening on 127.0.0.1:PORT", serves until killed

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>

namespace {

// As long as ravelin-mapd's head for /health, so that both send the same bytes.
std::string AnswerOf(std::size_t bodyBytes)
{
    return "HTTP/1.1 200 OK\r\n"
           "Date: Mon, 21 Dec 2026 06:00:00 GMT\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n"
           "Cache-Control: no-store\r\n"
           "Content-Length: "
        + std::to_string(bodyBytes) + "\r\n\r\n" + std::string(bodyBytes, 'o');
}

} // namespace

int main(int argc, char *argv[])
{
    const std::string answer = AnswerOf(argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2);
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || listen(listener, SOMAXCONN) != 0
        || getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        std::perror("bench_http_responder");
        return 1;
    }
    std::printf("listening on 127.0.0.1:%d\n", ntohs(address.sin_port));
    std::fflush(stdout);

    const int poll = epoll_create1(EPOLL_CLOEXEC);
    epoll_event event { EPOLLIN, { .fd = listener } };
    epoll_ctl(poll, EPOLL_CTL_ADD, listener, &event);
    // What each connection has read of a head not yet ended.
    std::unordered_map<int, std::string> pending;
    epoll_event ready[64];
    char buffer[16384];
    while (true) {
        const int count = epoll_wait(poll, ready, 64, -1);
        for (int i = 0; i < count; ++i) {
            const int fd = ready[i].data.fd;
            if (fd == listener) {
                int client;
                while ((client = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC))
                    >= 0) {
                    const int on = 1;
                    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                    epoll_event clientEvent { EPOLLIN, { .fd = client } };
                    epoll_ctl(poll, EPOLL_CTL_ADD, client, &clientEvent);
                    pending[client];
                }
                continue;
            }
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                close(fd);
                pending.erase(fd);
                continue;
            }
            std::string &head = pending[fd];
            head.append(buffer, std::size_t(got));
            std::string answers;
            for (std::size_t end; (end = head.find("\r\n\r\n")) != std::string::npos;) {
                answers.append(answer);
                head.erase(0, end + 4);
            }
            if (!answers.empty() && send(fd, answers.data(), answers.size(), MSG_NOSIGNAL) < 0) {
                close(fd);
                pending.erase(fd);
            }
        }
    }
}
