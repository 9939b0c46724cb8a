// A bare server of the HTTP layer for bench/http_layer.sh: /sleep waits 200 ms inside a blocking
// scope (as a script or a child process would), /file sends the file given on the command line
// (if any), anything else answers a short text. No logging, so that only the layer is measured.
//   usage: http_layer_server <port> [file]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "http/blocking.h"
#include "http/server.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <port> [file]\n", argv[0]);
    return 2;
  }
  std::string file = argc > 2 ? argv[2] : "";
  http::ServerOptions options;
  options.port = argv[1];
  options.readTimeout = std::chrono::seconds(15);
  options.writeTimeout = std::chrono::seconds(30);
  http::Server server(options, [&file](http::ResponseWriter& w, http::Request& r) {
    if (r.path == "/sleep") {
      http::BlockingScope blocked;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      w.write("slept\n");
      return;
    }
    if (r.path == "/file" && !file.empty()) {
      int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat info {};
      if (fd < 0 || ::fstat(fd, &info) != 0) {
        http::error(w, "no file", 500);
        if (fd >= 0) ::close(fd);
        return;
      }
      w.header().set("Content-Type", "application/octet-stream");
      w.header().set("Content-Length", std::to_string(info.st_size));
      w.writeHeader(200);
      w.writeFile(fd, 0, info.st_size);
      ::close(fd);
      return;
    }
    w.write("hello from the layer\n");
  });
  http::ServeResult result = server.listenAndServe();
  if (!result.closed) std::fprintf(stderr, "%s\n", result.error.c_str());
  return result.closed ? 0 : 1;
}
