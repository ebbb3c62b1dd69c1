/* quorvel_recvloop: the bare receive loop that the daemon's intake cost is
 * measured against. It binds the port on every interface as the daemon does,
 * reads each datagram with recvfrom into a 65,536-byte buffer with a 128-byte
 * sender address, and does nothing else with it. It prints "ready" once
 * bound, and "received N" when SIGTERM or SIGINT ends it. */
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static volatile sig_atomic_t gStop = 0;

static void onSignal(int signal) {
  (void)signal;
  gStop = 1;
}

int main(int argc, char** argv) {
  if (argc != 3 || strcmp(argv[1], "--port") != 0) {
    fputs("Usage: quorvel_recvloop --port PORT\n", stderr);
    return 2;
  }
  int port = atoi(argv[2]);
  if (port <= 0 || port > 65535) {
    fputs("quorvel_recvloop: the port must lie between 1 and 65535\n", stderr);
    return 2;
  }

  /* No SA_RESTART: the signal must end the blocking recvfrom. */
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, NULL);
  sigaction(SIGINT, &action, NULL);

  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons((unsigned short)port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (fd < 0 || bind(fd, (struct sockaddr*)&address, sizeof address) != 0) {
    perror("quorvel_recvloop: bind");
    return 1;
  }
  printf("ready\n");
  fflush(stdout);

  static char buffer[65536];
  long long received = 0;
  while (!gStop) {
    struct sockaddr_storage from;
    socklen_t fromLength = 128;
    ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, (struct sockaddr*)&from, &fromLength);
    if (n > 0) ++received;
  }
  close(fd);
  printf("received %lld\n", received);
  return 0;
}
