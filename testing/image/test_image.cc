// wexo-test-image: the test stand-in of an AppImage type-2 runtime, and the maker of images built
// on it. An image is a copy of this static program with the type-2 magic in its ELF header (bytes
// 8 to 10, which the kernel ignores) and records appended after it: how it behaves when started,
// an optional extraction failure, and its files. A copy without records is the maker:
//
//   wexo-test-image no-links PROGRAM [ARG...]
//
// runs PROGRAM as on a file system without hard links (FAT, exFAT): every link() and linkat() of
// it and of what it starts fails with EPERM.
//
//   wexo-test-image make OUT [--label L] [--start stay|exit|crash] [--extract-error MESSAGE]
//                            [--extract-stall yes|background] [--file ENTRY=SOURCE] [--text ENTRY=CONTENT] ...
//
// The image then answers `--appimage-extract [ENTRY]` by writing ENTRY (every file when none is
// given) under ./squashfs-root and listing it on standard output, and a plain start by staying up,
// exiting with status 0 at once, or dying of SIGSEGV. When WEXO_TEST_IMAGE_LOG is set, a plain
// start first appends "{label} {pid} {WEXO_CONFIG_DIR or -}" to that file; when the image does not
// stay up and WEXO_TEST_IMAGE_LOCK is set, it makes that directory read-only before it ends. An
// image made with --extract-stall yes never ends an extraction: once it has written the files, it
// appends such a line with the label "extracting" and waits. With --extract-stall background the
// extraction ends, but leaves a process that holds its standard error open and waits (for ten
// minutes at most), logged with the label "lingering".
//
// When WEXO_TEST_IMAGE_SIGNALS is set, an image notes the signals it was started with ignored: an
// extraction appends "extract {mask}" to that file, a plain start "{label} {mask}", the mask as the
// SigIgn line of /proc/self/status shows it.
//
// Tests that change the files under the updater while it works set WEXO_TEST_IMAGE_SWAP to lines
// "FROM>TO": the image renames each FROM to TO in turn (a failed rename is passed over) when
// WEXO_TEST_IMAGE_SWAP_AT names the entry it is asked to extract, before it extracts anything, or
// is "start" and it is started plainly.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kTrailerMagic[8] = {'W', 'X', 'T', 'I', 'M', 'G', '0', '1'};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "wexo-test-image: %s\n", message.c_str());
  std::exit(2);
}

struct Record {
  std::string key;
  std::uint64_t offset = 0;  // of the data in the file
  std::uint64_t size = 0;
};

bool read_at(int fd, void* buf, std::size_t size, std::uint64_t offset) {
  auto* p = static_cast<char*>(buf);
  while (size > 0) {
    ssize_t n = pread(fd, p, size, static_cast<off_t>(offset));
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool write_all(int fd, const void* buf, std::size_t size) {
  auto* p = static_cast<const char*>(buf);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The records of this executable, and where they begin (the size of the bare runtime).
bool read_records(int fd, std::vector<Record>& records, std::uint64_t& runtime_size) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < 16) return false;
  auto end = static_cast<std::uint64_t>(st.st_size);
  char trailer[16];
  if (!read_at(fd, trailer, 16, end - 16) || std::memcmp(trailer + 8, kTrailerMagic, 8) != 0) return false;
  std::memcpy(&runtime_size, trailer, 8);
  std::uint64_t at = runtime_size;
  while (at < end - 16) {
    std::uint32_t key_size = 0;
    Record r;
    if (!read_at(fd, &key_size, 4, at)) return false;
    r.key.resize(key_size);
    if (!read_at(fd, r.key.data(), key_size, at + 4) || !read_at(fd, &r.size, 8, at + 4 + key_size)) return false;
    r.offset = at + 12 + key_size;
    at = r.offset + r.size;
    records.push_back(std::move(r));
  }
  return true;
}

std::string record_text(int fd, const std::vector<Record>& records, const std::string& key) {
  for (const Record& r : records) {
    if (r.key != key) continue;
    std::string text(r.size, '\0');
    if (!read_at(fd, text.data(), r.size, r.offset)) die("cannot read " + key);
    return text;
  }
  return "";
}

void make_dirs(const std::string& path) {
  for (std::size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1))
    mkdir(path.substr(0, at).c_str(), 0755);
}

std::string slurp(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) die("cannot read " + path);
  std::string out;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  std::fclose(f);
  return out;
}

// Appends "{label} {pid} {WEXO_CONFIG_DIR or -}" to WEXO_TEST_IMAGE_LOG, when that is set.
void append_log_line(const std::string& label, pid_t pid = getpid()) {
  const char* log = std::getenv("WEXO_TEST_IMAGE_LOG");
  if (!log) return;
  const char* config = std::getenv("WEXO_CONFIG_DIR");
  std::string line = label + " " + std::to_string(pid) + " " + (config ? config : "-") + "\n";
  int o = open(log, O_WRONLY | O_APPEND | O_CREAT, 0666);
  if (o >= 0) {
    write_all(o, line.data(), line.size());
    close(o);
  }
}

// Appends "{what} {mask of the ignored signals}" to WEXO_TEST_IMAGE_SIGNALS, when that is set.
void note_signals(const std::string& what) {
  const char* notes = std::getenv("WEXO_TEST_IMAGE_SIGNALS");
  if (!notes) return;
  const std::string status = slurp("/proc/self/status");
  std::size_t at = status.find("\nSigIgn:");
  if (at == std::string::npos) die("no SigIgn in /proc/self/status");
  at = status.find_first_not_of(" \t", at + 8);
  const std::string line = what + " " + status.substr(at, status.find('\n', at) - at) + "\n";
  int o = open(notes, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (o < 0 || !write_all(o, line.data(), line.size()) || close(o) != 0) die(std::string("cannot write ") + notes);
}

// The renames of WEXO_TEST_IMAGE_SWAP, when WEXO_TEST_IMAGE_SWAP_AT is `moment`.
void swap_files(const std::string& moment) {
  const char* at = std::getenv("WEXO_TEST_IMAGE_SWAP_AT");
  const char* swaps = std::getenv("WEXO_TEST_IMAGE_SWAP");
  if (!at || !swaps || moment != at) return;
  std::string rest = swaps;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string line = rest.substr(0, nl);
    rest = nl == std::string::npos ? "" : rest.substr(nl + 1);
    std::size_t arrow = line.find('>');
    if (arrow != std::string::npos) rename(line.substr(0, arrow).c_str(), line.substr(arrow + 1).c_str());
  }
}

int extract(int fd, const std::vector<Record>& records, const char* wanted) {
  note_signals("extract");
  swap_files(wanted ? wanted : "");
  std::string error = record_text(fd, records, "extract-error");
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  for (const Record& r : records) {
    if (r.key.rfind("file:", 0) != 0) continue;
    std::string entry = r.key.substr(5);
    if (wanted && entry != wanted) continue;
    std::string out = "squashfs-root/" + entry;
    make_dirs(out);
    unlink(out.c_str());
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
    if (o < 0) die("cannot create " + out);
    std::vector<char> buf(1 << 20);
    for (std::uint64_t done = 0; done < r.size;) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), r.size - done));
      if (!read_at(fd, buf.data(), n, r.offset + done) || !write_all(o, buf.data(), n)) die("cannot write " + out);
      done += n;
    }
    close(o);
    std::printf("%s\n", out.c_str());
  }
  std::string stall = record_text(fd, records, "extract-stall");
  if (stall == "background") {
    std::fflush(stdout);
    pid_t lingering = fork();
    if (lingering == 0) {
      alarm(600);
      for (;;) pause();
    }
    append_log_line("lingering", lingering);
    return 0;
  }
  if (!stall.empty()) {
    std::fflush(stdout);
    append_log_line("extracting");
    for (;;) pause();
  }
  return 0;
}

int start(int fd, const std::vector<Record>& records) {
  std::string mode = record_text(fd, records, "start");
  note_signals(record_text(fd, records, "label"));
  append_log_line(record_text(fd, records, "label"));
  swap_files("start");
  if (mode == "stay") {
    for (;;) pause();
  }
  if (const char* lock = std::getenv("WEXO_TEST_IMAGE_LOCK")) chmod(lock, 0555);
  if (mode == "crash") {
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    signal(SIGSEGV, SIG_DFL);
    raise(SIGSEGV);
  }
  return 0;
}

void append_record(std::string& out, const std::string& key, const std::string& data) {
  auto key_size = static_cast<std::uint32_t>(key.size());
  auto data_size = static_cast<std::uint64_t>(data.size());
  out.append(reinterpret_cast<const char*>(&key_size), 4).append(key);
  out.append(reinterpret_cast<const char*>(&data_size), 8).append(data);
}

int make(int argc, char** argv) {
  if (argc < 3) die("usage: wexo-test-image make OUT [options]");
  std::string image = slurp("/proc/self/exe");
  if (image.size() < 11) die("runtime too small");
  image[8] = 'A';
  image[9] = 'I';
  image[10] = 2;
  auto runtime_size = static_cast<std::uint64_t>(image.size());
  std::string mode = "stay";
  std::string records;
  for (int i = 3; i < argc; i += 2) {
    std::string option = argv[i];
    if (i + 1 >= argc) die(option + " needs a value");
    std::string value = argv[i + 1];
    std::size_t eq = value.find('=');
    if (option == "--label") {
      append_record(records, "label", value);
    } else if (option == "--start") {
      mode = value;
    } else if (option == "--extract-error" || option == "--extract-stall") {
      append_record(records, option.substr(2), value);
    } else if ((option == "--file" || option == "--text") && eq != std::string::npos) {
      std::string entry = value.substr(0, eq), rest = value.substr(eq + 1);
      append_record(records, "file:" + entry, option == "--file" ? slurp(rest) : rest);
    } else {
      die("unknown option " + option);
    }
  }
  append_record(records, "start", mode);
  image += records;
  image.append(reinterpret_cast<const char*>(&runtime_size), 8).append(kTrailerMagic, 8);
  std::string temp = std::string(argv[2]) + ".part";
  int o = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
  if (o < 0 || !write_all(o, image.data(), image.size()) || close(o) != 0 || rename(temp.c_str(), argv[2]) != 0)
    die(std::string("cannot write ") + argv[2]);
  return 0;
}

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#endif

// A seccomp filter that fails every link() and linkat() with EPERM, then PROGRAM in its place.
int no_links(int argc, char** argv) {
  if (argc < 3) die("usage: wexo-test-image no-links PROGRAM [ARG...]");
#ifdef __NR_link
  constexpr unsigned kLink = __NR_link;
#else
  constexpr unsigned kLink = __NR_linkat;
#endif
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kLink, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
    die(std::string("cannot refuse links: ") + std::strerror(errno));
  execvp(argv[2], argv + 2);
  die(std::string("cannot run ") + argv[2] + ": " + std::strerror(errno));
}

}  // namespace

int main(int argc, char** argv) {
  // Without /proc, the path it was started by.
  int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0 && argc > 0) fd = open(argv[0], O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("cannot open /proc/self/exe");
  std::vector<Record> records;
  std::uint64_t runtime_size = 0;
  if (!read_records(fd, records, runtime_size)) {
    if (argc >= 2 && std::strcmp(argv[1], "make") == 0) return make(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "no-links") == 0) return no_links(argc, argv);
    die("usage: wexo-test-image make OUT [options]");
  }
  if (argc >= 2 && std::strcmp(argv[1], "--appimage-extract") == 0) return extract(fd, records, argc >= 3 ? argv[2] : nullptr);
  return start(fd, records);
}
