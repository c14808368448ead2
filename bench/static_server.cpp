// The class server's baseline: the same HTTP library, set up the same way,
// serving a folder's files and nothing else.
// Usage: static_server FOLDER PORT
#include <httplib.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: static_server FOLDER PORT\n");
        return 2;
    }
    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server.set_keep_alive_max_count(100);
    server.set_tcp_nodelay(true);
    if (!server.set_mount_point("/", argv[1])) {
        std::fprintf(stderr, "no folder %s\n", argv[1]);
        return 1;
    }
    return server.listen("127.0.0.1", std::stoi(argv[2])) ? 0 : 1;
}
