"""Process helpers for scripts/soak and scripts/bench-daemon.

Runs the real daemon (build/bin/quorvel or a sanitizer build of it) in a
private network namespace with a temporary HOME, sends it datagrams, and
reads what the kernel reports about it under /proc. Nothing here talks to any
network outside the namespace that the calling script made for itself.
"""

import ctypes
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

REPOSITORY = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NAMESPACE_MARK = "QUORVEL_PRIVATE_NETNS"
SKIP_STATUS = 77  # the "skipped" status of automake and meson test drivers
LOCAL_ADDRESS = "10.99.0.1"
GROUPS = [("239.255.77.77", 47077), ("239.255.77.78", 47078), ("239.255.77.79", 47079)]
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def die_with_parent():
    """For preexec_fn: the child is killed when the script that started it
    dies, so no daemon or flood outlives a harness that failed."""
    ctypes.CDLL(None, use_errno=True).prctl(1, 9)  # PR_SET_PDEATHSIG, SIGKILL


def run(command, check=True):
    """Runs a command line (a list), quietly; True on exit 0."""
    try:
        result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        status = result.returncode
    except OSError:
        status = None
    if check and status != 0:
        raise RuntimeError("failed: " + " ".join(command))
    return status == 0


def enter_private_namespace(name):
    """Re-executes the calling script inside `unshare -n` (once), then puts
    lo up with multicast and LOCAL_ADDRESS on it. Exits with SKIP_STATUS and a
    clear message where no namespace can be made."""
    if os.environ.get(NAMESPACE_MARK) != "1":
        reason = None
        if os.geteuid() != 0:
            reason = "a private network namespace needs root (unshare -n)"
        elif shutil.which("unshare") is None or shutil.which("ip") is None:
            reason = "unshare(1) and ip(8) are needed (util-linux, iproute2)"
        elif not run(["unshare", "-n", "true"], check=False):
            reason = "unshare -n is refused here"
        if reason:
            print("%s: skipped: %s" % (name, reason), file=sys.stderr)
            sys.exit(SKIP_STATUS)
        env = dict(os.environ)
        env[NAMESPACE_MARK] = "1"
        script = os.path.abspath(sys.argv[0])
        os.execvpe("unshare", ["unshare", "-n", "--", sys.executable, script] + sys.argv[1:], env)
    run(["ip", "link", "set", "lo", "up", "multicast", "on"])
    run(["ip", "addr", "add", LOCAL_ADDRESS + "/24", "dev", "lo"])
    run(["ip", "route", "add", "224.0.0.0/4", "dev", "lo"])


def plist(entries, join=True, refresh=0):
    """The configuration file's text for [group, port] entries."""
    items = "".join(
        "<array><string>%s</string><integer>%d</integer></array>" % (group, port)
        for group, port in entries)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
            "<key>JoinIGMP</key><%s/>"
            "<key>IGMPMembershipRefreshRate</key><integer>%d</integer>"
            "<key>MulticastAddresses</key><array>%s</array></dict></plist>\n"
            % ("true" if join else "false", refresh, items))


class TempHome:
    """A temporary HOME with its XDG folders, the desktop named in
    user-dirs.dirs, and a folder for sanitizer logs."""

    def __init__(self, keep=False):
        self.root = tempfile.mkdtemp(prefix="quorvel-run-")
        self.keep = keep
        self.home = os.path.join(self.root, "home")
        self.desktop = os.path.join(self.home, "Desktop")
        self.config_home = os.path.join(self.home, ".config")
        self.user_support = os.path.join(self.config_home, "Quorvel")
        self.local_dirs = os.path.join(self.root, "etc-xdg")
        self.sanitizer_logs = os.path.join(self.root, "sanitizer")
        for folder in (self.desktop, self.user_support, self.local_dirs, self.sanitizer_logs,
                       os.path.join(self.home, ".cache"),
                       os.path.join(self.home, ".local", "share")):
            os.makedirs(folder, exist_ok=True)
        with open(os.path.join(self.config_home, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DESKTOP_DIR="$HOME/Desktop"\n')
        local_support = os.path.join(self.local_dirs, "Quorvel")
        os.makedirs(local_support, exist_ok=True)
        shutil.copy(os.path.join(REPOSITORY, "packaging", "xdg", "Quorvel", "icon.ico"),
                    local_support)
        self.config_path = os.path.join(self.user_support, "Quorvel Config.plist")

    def write_config(self, text, atomic=True):
        if atomic:
            temporary = self.config_path + ".new"
            with open(temporary, "w") as f:
                f.write(text)
            os.rename(temporary, self.config_path)
        else:
            with open(self.config_path, "w") as f:
                f.write(text)

    def desktop_items(self):
        return sorted(os.listdir(self.desktop))

    def sanitizer_reports(self):
        """(name, text) of every non-empty sanitizer log."""
        reports = []
        for name in sorted(os.listdir(self.sanitizer_logs)):
            path = os.path.join(self.sanitizer_logs, name)
            if os.path.getsize(path) > 0:
                with open(path, errors="replace") as f:
                    reports.append((name, f.read()))
        return reports

    def environment(self):
        env = dict(os.environ)
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_CONFIG_DIRS": self.local_dirs,
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
        })
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        logs = self.sanitizer_logs
        env["ASAN_OPTIONS"] = "log_path=%s/asan:detect_leaks=1:abort_on_error=0" % logs
        env["UBSAN_OPTIONS"] = "log_path=%s/ubsan:print_stacktrace=1" % logs
        env["LSAN_OPTIONS"] = "suppressions=%s/tests/sanitizer/lsan.supp" % REPOSITORY
        env["TSAN_OPTIONS"] = "log_path=%s/tsan:suppressions=%s/tests/sanitizer/tsan.supp" % (
            logs, REPOSITORY)
        return env

    def remove(self):
        if not self.keep:
            shutil.rmtree(self.root, ignore_errors=True)


class Daemon:
    """One run of the daemon binary; its standard error goes to a file."""

    def __init__(self, binary, home):
        self.home = home
        self.stderr_path = os.path.join(home.root, "daemon.stderr")
        self._stderr = open(self.stderr_path, "wb")
        self.process = subprocess.Popen([binary], env=home.environment(), cwd=home.root,
                                        stdin=subprocess.DEVNULL, stdout=self._stderr,
                                        stderr=self._stderr, preexec_fn=die_with_parent)
        self.pid = self.process.pid
        self.started = time.monotonic()

    def log(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_for_log(self, text, timeout, count=1):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.log().count(text) >= count:
                return True
            if self.process.poll() is not None:
                return False
            time.sleep(0.005)
        return False

    def fd_count(self):
        try:
            return len(os.listdir("/proc/%d/fd" % self.pid))
        except OSError:
            return None

    def rss_kb(self):
        try:
            with open("/proc/%d/status" % self.pid) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return None

    def threads(self):
        """{tid: (name, voluntary switches, involuntary switches)}."""
        result = {}
        base = "/proc/%d/task" % self.pid
        for tid in os.listdir(base):
            try:
                fields = {}
                with open(os.path.join(base, tid, "status")) as f:
                    for line in f:
                        key, _, value = line.partition(":")
                        fields[key] = value.strip()
                result[int(tid)] = (fields["Name"], int(fields["voluntary_ctxt_switches"]),
                                    int(fields["nonvoluntary_ctxt_switches"]))
            except (OSError, KeyError):
                pass
        return result

    def cpu_seconds(self):
        return process_cpu_seconds(self.pid)

    def terminate(self):
        if self.process.poll() is None:
            os.kill(self.pid, signal.SIGTERM)

    def wait(self, timeout):
        """The exit status, or None when it did not end in time (it is then
        killed, by its own pid)."""
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None
        finally:
            self._stderr.close()


def process_cpu_seconds(pid):
    """CPU time of every thread of the process so far (the sum of the
    threads' run times from schedstat, in seconds)."""
    total = 0
    base = "/proc/%d/task" % pid
    try:
        for tid in os.listdir(base):
            try:
                with open(os.path.join(base, tid, "schedstat")) as f:
                    total += int(f.read().split()[0])
            except OSError:
                pass
    except OSError:
        return None
    return total / 1e9


def udp_drops(port):
    """Datagrams the kernel dropped on sockets bound to the port (their
    receive buffer was full), summed over /proc/net/udp."""
    drops = 0
    with open("/proc/net/udp") as f:
        next(f)
        for line in f:
            parts = line.split()
            local = parts[1]
            if int(local.split(":")[1], 16) == port:
                drops += int(parts[-1])
    return drops


class Sender:
    """A UDP socket that sends to the groups by LOCAL_ADDRESS, or from another
    local address (a second box): then it is bound to that address, which
    is the datagrams' source."""

    def __init__(self, source=None):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        if source:
            self.socket.bind((source, 0))
        self.socket.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF,
                               socket.inet_aton(source or LOCAL_ADDRESS))
        self.socket.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 1)

    def send(self, text, group=GROUPS[0]):
        data = text if isinstance(text, bytes) else text.encode("ascii")
        self.socket.sendto(data, group)

    def close(self):
        self.socket.close()


# The server is the sender's own address: a Sender() sends from LOCAL_ADDRESS.
def disk_event(event, n, mac="02:00:00:00:00:01", ip=LOCAL_ADDRESS):
    return "event:%s;mac:%s;ip:%s;uuid:disk-%d;label:Disk %d;" % (event, mac, ip, n, n)


def wait_until(condition, timeout, step=0.001):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return condition()


def find_binary(build, name):
    path = os.path.join(REPOSITORY, build, "bin", name)
    return path if os.access(path, os.X_OK) else None
