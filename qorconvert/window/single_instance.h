// The single-instance hand-off: the first start holds a loopback TCP port and serves a listener
// thread on it; a later start sends its paths there as "QORCONVERT1:" + JSON array + "\n" and ends
// when "OK" comes back. Both sides deal only with a peer of the same user: the owner of the other
// end of the connection is looked up in the kernel's socket table, and a foreign peer is dropped
// (listener) or never sent anything (sender).
//
// Threads: _si_bind and _si_handoff run on the starting thread; the listener loop runs on its own
// thread and reaches the UI thread only by posting; _bring_to_front and the posted task run on the
// UI thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tk {
class Interp;
}

namespace qorconvert {

class RaraViduzevApp;

// The port to use: SI_PORT, unless the environment variable QORCONVERT_SI_PORT holds another port
// number (tests run several programs side by side, each on a port of its own).
int si_port();

// The whole message for `files`: the magic, the JSON array (", " between elements, ASCII-only with
// \uXXXX escapes), and the newline.
std::string encode_handoff(const std::vector<std::string>& files);

// What the listener makes of the bytes it read: none when they don't begin with the magic (no answer
// is given); otherwise the handed-over paths, empty when the payload is blank, not UTF-8, not JSON or
// not an array. Array elements that are not strings are given as their JSON text.
std::optional<std::vector<std::string>> parse_handoff(std::string_view bytes);

// The sender's paths made absolute against `cwd`, lexically (no links resolved), in their order.
std::vector<std::string> absolute_paths(const std::vector<std::string>& files,
                                        const std::filesystem::path& cwd);

// The uid that owns the socket whose local end is local_ip:local_port and whose remote end is
// remote_ip:remote_port, from the kernel's socket tables (/proc/net/tcp and tcp6 under `proc_net`).
// Addresses are IPv4 in network byte order; ports in host order.
std::optional<uid_t> socket_owner_uid(std::uint32_t local_ip, int local_port, std::uint32_t remote_ip,
                                      int remote_port, const std::filesystem::path& proc_net = "/proc/net");

// The uid of the process at the other end of the connected TCP socket `fd`; none when unknown.
std::optional<uid_t> peer_uid(int fd);

struct ListenerLimits {
  std::chrono::milliseconds per_connection{2000};  // whole time a client may take, each receive included
};
// The listener serves its clients side by side, each within its own per_connection deadline, at most
// 256 at once (a new client takes the place of the one waiting longest): a hand-off is answered as
// soon as its message is in, whatever other local clients hold connections open.
struct SenderLimits {
  std::chrono::milliseconds step{1500};  // connect, send and receive, each
};

// Binds a listening socket to SI_HOST:port (backlog 16); -1 when the port can't be had.
int _si_bind(int port);

// Sends `files` (made absolute) to the listener on `port`; true only when it answered "OK". Never
// throws. A listener owned by another user is sent nothing and gives false.
bool _si_handoff(const std::vector<std::string>& files, int port, const SenderLimits& limits = {});

// Serves one accepted connection: reads the message (bounded by `limits`), answers "OK" when it
// begins with the magic, and returns the paths; none when nothing was answered.
std::optional<std::vector<std::string>> serve_connection(int fd, const ListenerLimits& limits = {});

// Accepts connections on `srv` until it is shut or closed, serving only peers of this user, all of
// them at once, and hands each answered message's paths to `deliver` (on the listener thread) as
// soon as the message is read. Makes `srv` non-blocking.
void listener_loop(int srv, const std::function<void(std::vector<std::string>)>& deliver,
                   const ListenerLimits& limits = {});

// Where the listener thread leaves the hand-offs it answered: held until the main window exists,
// then handed to the UI thread as they come.
class HandoffInbox;

// Starts the listener thread (detached) on `srv` at once, so that a second start is answered even
// while this one is still building its window; what arrives meanwhile waits in the inbox.
std::shared_ptr<HandoffInbox> _si_listen(int srv);

// Once the main window and the application object exist: each hand-off, those that waited included,
// brings the window to the front and gives its paths to app.add_files, on the UI thread.
void _si_serve(const std::shared_ptr<HandoffInbox>& inbox, tk::Interp& root, RaraViduzevApp& app);

// De-iconifies, raises, briefly keeps on top and focuses the main window. Never throws.
void _bring_to_front(tk::Interp& root);

}  // namespace qorconvert
