/*
 * Checks that Responder::error turns text holding invalid UTF-8 into a failed Response whose
 * quoted body has U+FFFD for each bad byte.
 */
#include "shell/call.h"

#include <gtest/gtest.h>

namespace qvn::shell {
namespace {

TEST(Responder, AnswersIllFormedUtf8WithoutThrowing) {
  Response seen;
  Responder reply([&](Response r) { seen = std::move(r); });
  reply.error("read /tmp/\xff\xfe: No such file");
  EXPECT_FALSE(seen.ok);
  EXPECT_EQ(seen.body, "\"read /tmp/\xef\xbf\xbd\xef\xbf\xbd: No such file\"");
}

}  // namespace
}  // namespace qvn::shell
