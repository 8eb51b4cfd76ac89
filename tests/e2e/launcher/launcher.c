/*
 * A launcher that leaves the terminal what a careless or hostile one would: core files allowed,
 * descriptors 4 to 9 open on a file of its choosing, and on descriptor 3 that same file or a
 * socket whose first record is a start made up to look like the supervisor's. It stays the
 * terminal's parent (the socket's peer) and ends with the terminal's exit code.
 *
 *   launcher MARKER none    -       PROGRAM   descriptor 3 is MARKER too
 *   launcher MARKER window  LOCK    PROGRAM   a window's start, handing LOCK (opened) as its lock
 *   launcher MARKER message TEXT    PROGRAM   a message's start that shows TEXT
 */
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

static char record[65536];
static size_t used;

static void put(const void* p, size_t n) {
  memcpy(record + used, p, n);
  used += n;
}
static void put_u8(uint8_t v) { put(&v, 1); }
static void put_u32(uint32_t v) { put(&v, 4); }
static void put_text(const char* t) {
  put_u32((uint32_t)strlen(t));
  put(t, strlen(t));
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: launcher MARKER none|window|message ARG PROGRAM\n");
    return 2;
  }
  const char* marker = argv[1];
  const char* kind = argv[2];
  struct rlimit any = {RLIM_INFINITY, RLIM_INFINITY};
  setrlimit(RLIMIT_CORE, &any);

  int sv[2] = {-1, -1};
  if (strcmp(kind, "none") != 0) {
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) return perror("socketpair"), 2;
    int passed = -1;
    // the start record as the supervisor writes it (host/linux/supervisor.cpp, encode_start)
    put_u32(0x4d565354u);  // the start record's magic and format
    put_u32(1);
    put_u8(strcmp(kind, "window") == 0 ? 1 : 2);
    put_u8(0);   // not a restart
    put_u8(0);   // not given up
    put_u32(0);  // no ends so far
    put_text("mervolant");
    put_text(strcmp(kind, "message") == 0 ? argv[3] : "");
    put_u8(1);
    put_text("");  // the profile
    put_text("");  // the program's path
    if (strcmp(kind, "window") == 0 && (passed = open(argv[3], O_RDWR)) < 0) return perror(argv[3]), 2;
    struct iovec iov = {record, used};
    struct msghdr msg = {0};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    char control[CMSG_SPACE(sizeof(int))] = {0};
    if (passed >= 0) {
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      memcpy(CMSG_DATA(c), &passed, sizeof(int));
    }
    if (sendmsg(sv[0], &msg, 0) != (ssize_t)used) return perror("sendmsg"), 2;
    if (passed >= 0) close(passed);
  }
  pid_t child = fork();
  if (child < 0) return perror("fork"), 2;
  if (child == 0) {
    int file = open(marker, O_RDONLY);
    if (file < 0) return perror(marker), 2;
    int at3 = sv[1] >= 0 ? sv[1] : file;
    if (dup2(at3, 3) < 0) return 2;
    for (int fd = 4; fd <= 9; ++fd)
      if (dup2(file, fd) < 0) return 2;
    execl(argv[4], argv[4], (char*)NULL);
    perror(argv[4]);
    _exit(127);
  }
  if (sv[1] >= 0) close(sv[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
