// The IUnknown of the tests' fake COM objects (the WebView2 runtime's and the
// audio system's): reference counting and QueryInterface for one chain of
// interfaces, each derived from the one before, so that one pointer serves
// them all. The object deletes itself with its last reference, as COM objects
// do; what a fake counts of its life it counts in its own constructor and
// destructor.
#pragma once

#include <unknwn.h>

#include <atomic>

namespace platform::win32::testing {

// COM interfaces have no virtual destructor by design: a fake is released,
// never deleted through one. Ours are deleted through FakeComObject, whose
// destructor is virtual.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

template <class Interface>
class FakeComObject : public Interface {
 public:
  FakeComObject() = default;
  FakeComObject(const FakeComObject&) = delete;
  FakeComObject& operator=(const FakeComObject&) = delete;
  virtual ~FakeComObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid != __uuidof(IUnknown) && !answers(iid)) return E_NOINTERFACE;
    *out = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // The interfaces of the chain this fake answers for besides IUnknown: by
  // default the last one only. A fake of an older version answers for fewer.
  virtual bool answers(REFIID iid) const { return iid == __uuidof(Interface); }

 private:
  std::atomic<ULONG> references_{1};
};

#pragma GCC diagnostic pop

}  // namespace platform::win32::testing
