// Standard error of this process, caught into a file for the life of the object.
#pragma once

#include <string>

namespace talvoro::audio::wasapi::testing {

class StderrCapture {
 public:
  StderrCapture();   // from now on, file descriptor 2 writes to a temporary file
  ~StderrCapture();  // puts the old standard error back
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Everything written so far.
  std::string text() const;

 private:
  std::string path_;
  int saved_ = -1;
};

}  // namespace talvoro::audio::wasapi::testing
