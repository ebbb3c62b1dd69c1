#include "platform/ShareMount.h"

#include <locale.h>
#include <string.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <gio/gio.h>

namespace quorvel::platform {

namespace {

using Outcome = ShareMount::Outcome;

// gvfs asks again when an answer is refused; the second question of one
// way is answered with an abort.
constexpr int ANSWERS_PER_WAY = 1;
// After the deadline's cancel, how long the mount may take to report it.
constexpr auto CANCEL_GRACE = std::chrono::seconds(2);

// What one mount call has to know while GIO calls back.
struct MountCall {
  const ShareMount::Way* way = nullptr;
  int questions = 0;
  bool done = false;
  GError* error = nullptr;
};

void onAskPassword(GMountOperation* operation, const char* /*message*/,
                   const char* /*defaultUser*/, const char* /*defaultDomain*/,
                   GAskPasswordFlags flags, gpointer data) {
  auto* call = static_cast<MountCall*>(data);
  if (++call->questions > ANSWERS_PER_WAY) {
    g_mount_operation_reply(operation, G_MOUNT_OPERATION_ABORTED);
    return;
  }
  g_mount_operation_set_password_save(operation, G_PASSWORD_SAVE_NEVER);
  if (flags & G_ASK_PASSWORD_ANONYMOUS_SUPPORTED) {
    g_mount_operation_set_anonymous(operation, TRUE);
  } else {
    g_mount_operation_set_anonymous(operation, FALSE);
    g_mount_operation_set_username(operation, call->way->user.c_str());
    g_mount_operation_set_password(operation, call->way->password.c_str());
  }
  // The domain stays the one gvfs offers (the server's workgroup).
  g_mount_operation_reply(operation, G_MOUNT_OPERATION_HANDLED);
}

// No question but the password has a guest answer.
void onAskQuestion(GMountOperation* operation, const char*, const char**, gpointer) {
  g_mount_operation_reply(operation, G_MOUNT_OPERATION_ABORTED);
}

void onMounted(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<MountCall*>(data);
  g_file_mount_enclosing_volume_finish(G_FILE(source), result, &call->error);
  call->done = true;
}

gboolean onDeadline(gpointer data) {
  g_cancellable_cancel(G_CANCELLABLE(data));
  return G_SOURCE_REMOVE;
}

void cancelChained(GCancellable* /*outer*/, gpointer inner) {
  g_cancellable_cancel(G_CANCELLABLE(inner));
}

// The caller's cancel reaches the call's own cancellable; 0 when there is
// none to follow.
gulong chainCanceller(const ShareMount::Canceller* canceller, GCancellable* inner) {
  if (canceller == nullptr) return 0;
  return g_cancellable_connect(static_cast<GCancellable*>(canceller->handle()),
                               G_CALLBACK(cancelChained), inner, nullptr);
}

void unchainCanceller(const ShareMount::Canceller* canceller, gulong handler) {
  if (canceller != nullptr && handler != 0) {
    g_cancellable_disconnect(static_cast<GCancellable*>(canceller->handle()), handler);
  }
}

// Runs until the flag is set or the bound (plus the grace for a cancel to
// be reported) has passed; false when it never was.
bool iterateUntil(GMainContext* context, const bool& done, std::chrono::milliseconds left) {
  GSource* stop = g_timeout_source_new(static_cast<guint>(
      std::chrono::duration_cast<std::chrono::milliseconds>(left + CANCEL_GRACE).count()));
  bool stopped = false;
  g_source_set_callback(
      stop, [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &stopped, nullptr);
  g_source_attach(stop, context);
  while (!done && !stopped) g_main_context_iteration(context, TRUE);
  g_source_destroy(stop);
  g_source_unref(stop);
  return done;
}

std::chrono::milliseconds timeLeft(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() < 1 ? std::chrono::milliseconds(1) : left;
}

// The URI of the top folder of the mount that holds the URL, if any.
std::string mountedLocation(const std::string& url) {
  g_autoptr(GFile) file = g_file_new_for_uri(url.c_str());
  g_autoptr(GMount) mount = g_file_find_enclosing_mount(file, nullptr, nullptr);
  if (mount == nullptr) return {};
  g_autoptr(GFile) root = g_mount_get_root(mount);
  g_autofree char* uri = g_file_get_uri(root);
  return uri != nullptr ? uri : "";
}

// gvfs's smb backend reports most failures as "Failed to mount Windows
// share: " and the strerror text of the client library's errno, in the
// daemon's language (the session's, or C).
bool endsWithErrorText(const std::string& message, int error) {
  auto endsWith = [&](const char* text) {
    const size_t length = std::strlen(text);
    return length > 0 && message.size() >= length &&
           message.compare(message.size() - length, length, text) == 0;
  };
  if (endsWith(strerror(error))) return true;
  locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (c == static_cast<locale_t>(0)) return false;
  bool found = endsWith(strerror_l(error, c));
  freelocale(c);
  return found;
}

Outcome classify(const GError* error) {
  if (error->domain != G_IO_ERROR) return Outcome::Failed;
  switch (error->code) {
    case G_IO_ERROR_NOT_SUPPORTED: return Outcome::NoBackend;
    case G_IO_ERROR_FAILED_HANDLED:  // our own abort at the second question
    case G_IO_ERROR_PERMISSION_DENIED: return Outcome::NeedsPassword;
    case G_IO_ERROR_NOT_FOUND: return Outcome::NoSuchShare;
    case G_IO_ERROR_HOST_NOT_FOUND:
    case G_IO_ERROR_HOST_UNREACHABLE:
    case G_IO_ERROR_NETWORK_UNREACHABLE:
    case G_IO_ERROR_CONNECTION_REFUSED: return Outcome::NoServer;
    case G_IO_ERROR_TIMED_OUT:
    case G_IO_ERROR_CANCELLED: return Outcome::TimedOut;
    default: break;
  }
  const std::string message = error->message != nullptr ? error->message : "";
  if (endsWithErrorText(message, ENOENT)) return Outcome::NoSuchShare;
  for (int code : {ENETUNREACH, EHOSTUNREACH, EHOSTDOWN, ECONNREFUSED}) {
    if (endsWithErrorText(message, code)) return Outcome::NoServer;
  }
  if (endsWithErrorText(message, ETIMEDOUT)) return Outcome::TimedOut;
  if (endsWithErrorText(message, EACCES) || endsWithErrorText(message, EPERM)) {
    return Outcome::NeedsPassword;
  }
  return Outcome::Failed;
}

// Whether another way could do better after this failure: not when the
// server, the share or the time is the matter.
bool worthAnotherWay(Outcome outcome) {
  return outcome == Outcome::NeedsPassword || outcome == Outcome::Failed;
}

// One mount of the way's URL, within the deadline; null on success.
GError* mountOnce(GMainContext* context, const ShareMount::Way& way,
                  std::chrono::steady_clock::time_point deadline,
                  const ShareMount::Canceller* canceller) {
  // On the heap: should GIO never call back, it keeps a valid pointer.
  auto* call = new MountCall;
  call->way = &way;
  g_autoptr(GFile) file = g_file_new_for_uri(way.url.c_str());
  g_autoptr(GMountOperation) operation = g_mount_operation_new();
  g_signal_connect(operation, "ask-password", G_CALLBACK(onAskPassword), call);
  g_signal_connect(operation, "ask-question", G_CALLBACK(onAskQuestion), call);
  g_autoptr(GCancellable) cancellable = g_cancellable_new();
  const gulong chained = chainCanceller(canceller, cancellable);

  const std::chrono::milliseconds left = timeLeft(deadline);
  GSource* timer = g_timeout_source_new(static_cast<guint>(left.count()));
  g_source_set_callback(timer, onDeadline, cancellable, nullptr);
  g_source_attach(timer, context);

  g_file_mount_enclosing_volume(file, G_MOUNT_MOUNT_NONE, operation, cancellable, onMounted,
                                call);
  // GIO's client side honours the cancel at once; the grace only bounds one
  // that does not.
  iterateUntil(context, call->done, left);
  g_source_destroy(timer);
  g_source_unref(timer);
  g_signal_handlers_disconnect_by_data(operation, call);
  unchainCanceller(canceller, chained);

  if (!call->done) {
    // Left to GIO, which may still call back into it.
    return g_error_new_literal(G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "The mount did not end");
  }
  GError* error = call->error;
  delete call;
  if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return g_error_new_literal(G_IO_ERROR, G_IO_ERROR_TIMED_OUT,
                               "The server did not answer in time");
  }
  return error;
}

// A main context of the calling thread's own for the time of one call; what
// GIO dispatched to it is run before it goes.
class CallContext {
 public:
  CallContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~CallContext() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;
  GMainContext* get() const { return context_; }

 private:
  GMainContext* context_;
};

// What one unmount has to know while GIO calls back.
struct UnmountCall {
  bool done = false;
  bool busy = false;
  GError* error = nullptr;
};

// gvfs asks whether to unmount a share that programs are using: never.
void onUnmountShowProcesses(GMountOperation* operation, const char*, GArray*, const char**,
                            gpointer data) {
  static_cast<UnmountCall*>(data)->busy = true;
  g_mount_operation_reply(operation, G_MOUNT_OPERATION_ABORTED);
}

void onUnmountQuestion(GMountOperation* operation, const char*, const char**, gpointer data) {
  static_cast<UnmountCall*>(data)->busy = true;
  g_mount_operation_reply(operation, G_MOUNT_OPERATION_ABORTED);
}

void onUnmounted(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<UnmountCall*>(data);
  g_mount_unmount_with_operation_finish(G_MOUNT(source), result, &call->error);
  call->done = true;
}

// The mounts that hold the share, each once, whatever URL found it.
std::vector<GMount*> mountsOfShare(const std::string& host, const std::string& encodedShare) {
  std::vector<GMount*> mounts;
  std::vector<std::string> roots;
  for (const std::string& url : {"smb://" + host + "/" + encodedShare,
                                 "smb://guest@" + host + "/" + encodedShare}) {
    g_autoptr(GFile) file = g_file_new_for_uri(url.c_str());
    GMount* mount = g_file_find_enclosing_mount(file, nullptr, nullptr);
    if (mount == nullptr) continue;
    g_autoptr(GFile) root = g_mount_get_root(mount);
    g_autofree char* uri = g_file_get_uri(root);
    const std::string rootUri = uri != nullptr ? uri : "";
    if (std::find(roots.begin(), roots.end(), rootUri) != roots.end()) {
      g_object_unref(mount);
      continue;
    }
    roots.push_back(rootUri);
    mounts.push_back(mount);
  }
  return mounts;
}

}  // namespace

ShareMount::Canceller::Canceller() : cancellable_(g_cancellable_new()) {}

ShareMount::Canceller::~Canceller() { g_object_unref(static_cast<GCancellable*>(cancellable_)); }

void ShareMount::Canceller::cancel() { g_cancellable_cancel(static_cast<GCancellable*>(cancellable_)); }

bool ShareMount::Canceller::cancelled() const {
  return g_cancellable_is_cancelled(static_cast<GCancellable*>(cancellable_)) != FALSE;
}

std::vector<ShareMount::Way> ShareMount::guestWays(const std::string& host,
                                                   const std::string& encodedShare,
                                                   const std::string& guestPassword) {
  std::vector<Way> ways;
  ways.push_back({"smb://" + host + "/" + encodedShare, "guest", ""});
  ways.push_back({"smb://guest:@" + host + "/" + encodedShare, "guest", ""});
  if (!guestPassword.empty()) {
    ways.push_back({"smb://guest@" + host + "/" + encodedShare, "guest", guestPassword});
  }
  return ways;
}

ShareMount::UnmountResult ShareMount::unmount(const std::string& host,
                                              const std::string& encodedShare,
                                              std::chrono::milliseconds bound,
                                              const Canceller* canceller) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  UnmountResult result;
  if (!smbSupported()) {
    result.outcome = UnmountOutcome::NotMounted;
    return result;
  }
  const CallContext scope;
  GMainContext* context = scope.get();
  std::vector<GMount*> mounts = mountsOfShare(host, encodedShare);
  result.outcome = mounts.empty() ? UnmountOutcome::NotMounted : UnmountOutcome::Unmounted;
  for (GMount* mount : mounts) {
    if (result.outcome != UnmountOutcome::Unmounted) break;
    // On the heap: should GIO never call back, it keeps a valid pointer.
    auto* call = new UnmountCall;
    g_autoptr(GCancellable) cancellable = g_cancellable_new();
    const gulong chained = chainCanceller(canceller, cancellable);
    const std::chrono::milliseconds left = timeLeft(deadline);
    GSource* timer = g_timeout_source_new(static_cast<guint>(left.count()));
    g_source_set_callback(timer, onDeadline, cancellable, nullptr);
    g_source_attach(timer, context);
    // gvfs unmounts a share in use without a word unless it can ask; it is
    // asked, and the answer is to leave it.
    g_autoptr(GMountOperation) operation = g_mount_operation_new();
    g_signal_connect(operation, "show-processes", G_CALLBACK(onUnmountShowProcesses), call);
    g_signal_connect(operation, "ask-question", G_CALLBACK(onUnmountQuestion), call);
    g_mount_unmount_with_operation(mount, G_MOUNT_UNMOUNT_NONE, operation, cancellable,
                                   onUnmounted, call);
    const bool done = iterateUntil(context, call->done, left);
    g_source_destroy(timer);
    g_source_unref(timer);
    g_signal_handlers_disconnect_by_data(operation, call);
    unchainCanceller(canceller, chained);
    if (!done) {
      // Left to GIO, which may still call back into it.
      result.outcome = UnmountOutcome::TimedOut;
      result.detail = "The unmount did not end";
      continue;
    }
    GError* error = call->error;
    const bool busy = call->busy;
    delete call;
    if (error == nullptr) continue;
    if (busy || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_BUSY)) {
      result.outcome = UnmountOutcome::Busy;
    } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
               g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
      result.outcome = UnmountOutcome::TimedOut;
    } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_MOUNTED)) {
      // Gone meanwhile: the user or another program was quicker.
    } else {
      result.outcome = UnmountOutcome::Failed;
    }
    result.detail = error->message != nullptr ? error->message : "";
    g_error_free(error);
  }
  for (GMount* mount : mounts) g_object_unref(mount);
  return result;
}

bool ShareMount::smbSupported() {
  const char* const* schemes = g_vfs_get_supported_uri_schemes(g_vfs_get_default());
  for (; schemes != nullptr && *schemes != nullptr; ++schemes) {
    if (std::strcmp(*schemes, "smb") == 0) return true;
  }
  return false;
}

ShareMount::Result ShareMount::mount(const std::vector<Way>& ways,
                                     std::chrono::milliseconds bound,
                                     const Canceller* canceller) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  Result result;
  if (!smbSupported()) {
    result.outcome = Outcome::NoBackend;
    result.detail = "GIO has no smb:// support here";
    return result;
  }
  const CallContext scope;
  GMainContext* context = scope.get();

  for (const Way& way : ways) {
    std::string location = mountedLocation(way.url);
    if (!location.empty()) {
      result.outcome = Outcome::AlreadyMounted;
      result.location = location;
      break;
    }
  }
  bool settled = result.outcome == Outcome::AlreadyMounted;
  bool haveFailure = false;
  for (size_t i = 0; !settled && i < ways.size(); ++i) {
    if (canceller != nullptr && canceller->cancelled()) {
      result.outcome = Outcome::TimedOut;
      result.detail = "The mount was cancelled";
      break;
    }
    GError* error = mountOnce(context, ways[i], deadline, canceller);
    if (error == nullptr) {
      result.outcome = Outcome::Mounted;
      result.location = mountedLocation(ways[i].url);
      if (result.location.empty()) result.location = ways[i].url;
      settled = true;
      break;
    }
    Outcome outcome = classify(error);
    // A refused password says more than an unexplained failure of an
    // earlier way (gvfs's "Invalid argument" for an empty one).
    if (!haveFailure || outcome != Outcome::Failed) {
      result.outcome = outcome;
      result.detail = error->message != nullptr ? error->message : "";
      haveFailure = true;
    }
    g_error_free(error);
    if (!worthAnotherWay(outcome)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      result.outcome = Outcome::TimedOut;
      break;
    }
  }

  return result;
}

}  // namespace quorvel::platform
