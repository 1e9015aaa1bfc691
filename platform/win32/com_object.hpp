// Small COM objects of our own: reference counting and QueryInterface for a
// class that implements one or more interfaces, and a callback object that
// forwards an interface's single Invoke to a std::function. MinGW-w64 has no
// <wrl/implements.h>, which would otherwise provide both.
#pragma once

#include <unknwn.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace platform::win32 {

// COM interfaces have no virtual destructor by design: an object is released,
// never deleted through one. Ours are deleted through ComObject, whose
// destructor is virtual.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Implements IUnknown for `Interfaces...` (each derived from IUnknown, each
// with a __uuidof). The object deletes itself with its last reference.
template <class... Interfaces>
class ComObject : public Interfaces... {
 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;
  virtual ~ComObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == __uuidof(IUnknown)) {
      *out = static_cast<IUnknown*>(static_cast<First*>(this));
    } else {
      ((iid == __uuidof(Interfaces) ? (*out = static_cast<Interfaces*>(this), true) : false) ||
       ...);
    }
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) std::unique_ptr<ComObject>{this};  // the last reference owns the object
    return left;
  }

 private:
  template <class T, class...>
  struct Head {
    using type = T;
  };
  using First = typename Head<Interfaces...>::type;
  std::atomic<ULONG> references_{1};
};

// A ComPtr that takes over the one reference `owned` comes with. Not
// ComPtr::Attach: MinGW-w64's adds a reference of its own (WRL's does not), and
// the object would never be freed.
template <class T>
Microsoft::WRL::ComPtr<T> adopt(T* owned) {
  Microsoft::WRL::ComPtr<T> object;
  *object.ReleaseAndGetAddressOf() = owned;
  return object;
}

// Makes a T with one reference, held by the returned ComPtr.
template <class T, class... Args>
Microsoft::WRL::ComPtr<T> make_com(Args&&... args) {
  return adopt(std::make_unique<T>(std::forward<Args>(args)...).release());
}

namespace detail {
template <class Method>
struct InvokeOf;
template <class Interface, class... Args>
struct InvokeOf<HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> {
  using Function = std::function<HRESULT(Args...)>;
  class Object final : public ComObject<Interface> {
   public:
    explicit Object(Function body) : body_(std::move(body)) {}
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
      try {
        return body_ ? body_(args...) : S_OK;
      } catch (...) {
        return E_UNEXPECTED;  // never let an exception unwind into the engine
      }
    }

   private:
    Function body_;
  };
};
}  // namespace detail

// A handler object for an interface whose one method is Invoke(...).
template <class Interface, class Body>
Microsoft::WRL::ComPtr<Interface> callback(Body body) {
  using Traits = detail::InvokeOf<decltype(&Interface::Invoke)>;
  Interface* handler =
      std::make_unique<typename Traits::Object>(typename Traits::Function(std::move(body)))
          .release();
  return adopt(handler);
}

}  // namespace platform::win32

#pragma GCC diagnostic pop
