// An HTTPS fixture server for the real-engine tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/gtk/tests/support/child_process.hpp"

namespace gtk_test {

using namespace std::chrono_literals;

// An HTTPS fixture: a self-signed certificate for 127.0.0.1 and Python's file
// server behind TLS, serving one page.
class HttpsFixture {
 public:
  HttpsFixture() {
    const std::string dir = dir_.path();
    write_file(dir + "/site/index.html", "<!doctype html><title>secure</title>");
    write_file(dir + "/serve.py",
               "import functools, http.server, ssl, sys\n"
               "site, certs, port_file = sys.argv[1:4]\n"
               "handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=site)\n"
               "server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)\n"
               "context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
               "context.load_cert_chain(certs + '/cert.pem', certs + '/key.pem')\n"
               "server.socket = context.wrap_socket(server.socket, server_side=True)\n"
               "open(port_file + '.tmp', 'w').write(str(server.server_address[1]))\n"
               "import os; os.rename(port_file + '.tmp', port_file)\n"
               "server.serve_forever()\n");
    ChildOptions keygen;
    keygen.argv = {"openssl",
                   "req",
                   "-x509",
                   "-newkey",
                   "ec",
                   "-pkeyopt",
                   "ec_paramgen_curve:prime256v1",
                   "-nodes",
                   "-keyout",
                   dir + "/key.pem",
                   "-out",
                   dir + "/cert.pem",
                   "-days",
                   "1",
                   "-subj",
                   "/CN=127.0.0.1",
                   "-addext",
                   "subjectAltName=IP:127.0.0.1"};
    auto made = ChildProcess::start(keygen);
    if (!made || made->wait(20s) != 0) return;
    ChildOptions serve;
    serve.argv = {"python3", dir + "/serve.py", dir + "/site", dir, dir + "/port"};
    serve.stderr_path = dir + "/server.log";
    server_ = ChildProcess::start(serve);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!std::filesystem::exists(dir + "/port") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    port_ = read_file(dir + "/port");
  }
  bool ready() const { return !port_.empty(); }
  std::string origin() const { return "https://127.0.0.1:" + port_; }
  std::string certificate() const { return dir_.path() + "/cert.pem"; }

 private:
  TempDir dir_{"https-fixture"};
  std::optional<ChildProcess> server_;
  std::string port_;
};

}  // namespace gtk_test
