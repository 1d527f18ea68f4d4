// byte_channel.h: the byte channel, the call bridge's second way for byte-heavy calls.
//
// WebKit hands an ipc:// reply to the page in pieces of a few kilobytes, at about 16 MB/s, so a
// file of a few hundred megabytes written as an array of numbers takes minutes to arrive. The
// shell's web-process extension (webext/page_bytes.cpp) therefore offers the page's core module
// a second way to the same bridge: it sends the call to this process as a WebKit user message
// whose byte members travel in a sealed memory file, and a raw reply comes back the same way and
// is read from it straight into a Uint8Array of the page.
//
// The message holds what an ipc:// request would: the command path as the page would request it,
// the invoke key and the JSON arguments. `serve_byte_call` hands it to `CallBridge` as that
// `BridgeRequest`, so the same origin, key, dispatch, capability and scope checks apply; only the
// byte members and the wish for raw byte replies are new. The checks of the sender, the key and
// the command run on the message's head, before a byte of its members is read: a call that would
// be refused costs nothing however large the members it names. `byte_call_reply` turns the
// bridge's answer into the reply message's parameters and descriptors. Main thread.
#pragma once

#include <gio/gunixfdlist.h>
#include <glib.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/bridge.h"
#include "shell/byte_channel_wire.h"

namespace qvn::shell {

// Byte members of one call, all together, at most this large: the bridge's own limit for a call.
inline constexpr std::uint64_t kMaxByteMembers = 8ull << 30;

// A call message without its bytes: the bridge request it stands for (sender and page still to be
// filled in by the caller) and the byte members it names, (key, size), as laid end to end in its
// byte file.
struct ByteCallHead {
  BridgeRequest request;
  std::vector<std::pair<std::string, std::uint64_t>> members;
  std::uint64_t reply_capacity = 0;  // the size of the file offered for a raw reply, or 0
};

// Fails on a message of another form and on members larger than allowed together.
std::expected<ByteCallHead, std::string> byte_call_head(GVariant* parameters);

// Reads the members the head names from the message's byte file into `head.request`, each once
// and straight into its own buffer; a member whose key a later one repeats is not read (the last
// counts, as in a parsed object). Fails when the file is missing or holds fewer bytes, and when
// memory runs short.
std::expected<void, std::string> read_byte_members(ByteCallHead& head, GUnixFDList* fds);

// One call message, served: its head passes the bridge's checks of sender, key and command
// first, then its members are read and the call goes to `bridge`, with `offered` (see
// `offered_reply_file`) as its reply file. `finish` gets the answer (a refusal, a failure to read
// the members, or the command's answer), now or later.
void serve_byte_call(CallBridge& bridge, GVariant* parameters, GUnixFDList* fds,
                     std::shared_ptr<const ReplyFile> offered, bool from_main_view,
                     std::string page_uri, BridgeFinish finish);

struct ByteReply {
  GVariant* parameters = nullptr;  // floating, of kByteReplyType
  GUnixFDList* fds = nullptr;      // owned by the caller; null when the body is JSON text
};

// The memory file a call message offers for its raw reply, or null when it offers none or offers
// something that is not a sealed memory file of the size it names.
std::shared_ptr<const ReplyFile> offered_reply_file(GVariant* parameters, GUnixFDList* fds);

// The reply message's content for `response`: a JSON body as text, a body the command wrote into
// the `offered` file as it stands there, any other body (and JSON text that is not UTF-8) written
// into the `offered` file when it holds the body, else into a new one. The caller's process keeps
// its offered files and writes them again, where a new file takes its pages from the system on
// every reply. A memory file that cannot be made turns the reply into a failure of the call.
ByteReply byte_call_reply(BridgeResponse response, const ReplyFile* offered = nullptr);

}  // namespace qvn::shell
