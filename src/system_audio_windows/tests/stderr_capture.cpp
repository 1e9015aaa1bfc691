/*
 * Points descriptor 2 at a fresh temporary file, lets text() reread that file from its start, and
 * on destruction restores the saved descriptor and deletes the file.
 */
#include "src/system_audio_windows/tests/stderr_capture.hpp"

// windows.h first: the other Windows headers rely on its types.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace talvoro::audio::wasapi::testing {

StderrCapture::StderrCapture() {
  char dir[MAX_PATH];
  char file[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  GetTempFileNameA(dir, "err", 0, file);
  path_ = file;
  std::fflush(stderr);
  saved_ = _dup(2);
  const int fd = _open(file, _O_WRONLY | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
  _dup2(fd, 2);
  _close(fd);
}

StderrCapture::~StderrCapture() {
  std::fflush(stderr);
  if (saved_ >= 0) {
    // Repointing descriptor 2 also closes its hold on the file, which Windows needs before
    // DeleteFileA can remove it.
    _dup2(saved_, 2);
    _close(saved_);
  }
  DeleteFileA(path_.c_str());
}

std::string StderrCapture::text() const {
  std::ifstream in(path_, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace talvoro::audio::wasapi::testing
