/*
 * Checks that identity, errno class and typed details all survive wrapping, while the text grows
 * by one prefix per layer.
 */
#include "core/base/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace velto {
namespace {

const Error ErrSample = NewError("sample: not found");

TEST(Error, WrapKeepsIdentityAndText) {
  Error e = Wrap(Wrap(ErrSample, "load {}", "x.toml"), "theme");
  EXPECT_EQ(e.Text(), "theme: load x.toml: sample: not found");
  EXPECT_TRUE(Is(e, ErrSample));
  // Same text is not the same error.
  EXPECT_FALSE(Is(e, NewError("sample: not found")));
  // The unwrapped error has no cause and no errno, so the search ends after one step.
  EXPECT_FALSE(Is(NewError("other"), ErrSample));
}

TEST(Error, SystemErrorsMatchTheirClass) {
  // The errno sits on the inner error only, so matching ErrNotExist here depends on walking the
  // causes.
  Error e = Wrap(SysError(ENOENT, "open /x"), "reading {}", "/x");
  EXPECT_EQ(e.Text(), "reading /x: open /x: no such file or directory");
  EXPECT_TRUE(Is(e, ErrNotExist));
  EXPECT_FALSE(Is(e, ErrPermission));
  EXPECT_TRUE(Is(SysError(EACCES), ErrPermission));
  EXPECT_TRUE(Is(SysError(EEXIST), ErrExist));
  EXPECT_EQ(SysError(EACCES).Text(), "permission denied");
}

struct PeerCode {
  int code;
};

TEST(Error, DetailIsFoundThroughWrapping) {
  Error e = Error::WithDetail("peer said no", PeerCode{-32601});
  Error wrapped = Wrap(Wrap(e, "inner"), "outer");
  ASSERT_NE(wrapped.As<PeerCode>(), nullptr);
  EXPECT_EQ(wrapped.As<PeerCode>()->code, -32601);
  EXPECT_EQ(wrapped.Text(), "outer: inner: peer said no");
  EXPECT_TRUE(Is(wrapped, e));
  // A detail is found by its exact type: asking for int misses a PeerCode even though that holds
  // an int.
  EXPECT_EQ(wrapped.As<int>(), nullptr);
  EXPECT_EQ(NewError("plain").As<PeerCode>(), nullptr);
}

}  // namespace
}  // namespace velto
