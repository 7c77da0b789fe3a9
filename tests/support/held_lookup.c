// Preloaded into a service under test (LD_PRELOAD): the look-up of one host name, HT4730_HELD_NAME, is held as a
// name server that does not answer would hold it, and then fails as a name that does not exist. A test holds it
// until it lets it go: the look-up makes HT4730_HELD_FIFO ".held" to say it is held and waits until the test
// opens the FIFO HT4730_HELD_FIFO and writes to it. A benchmark gives HT4730_HELD_MS instead: held that long,
// as a slow name server. Every other look-up is the system's. Nothing goes on any network. Built with _GNU_SOURCE
// (RTLD_NEXT).
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef int (*LookUp)(const char *, const char *, const struct addrinfo *, struct addrinfo **);

int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints, struct addrinfo **res)
{
    const char *held = getenv("HT4730_HELD_NAME");
    const char *fifo = getenv("HT4730_HELD_FIFO");
    const char *heldMs = getenv("HT4730_HELD_MS");
    if (node && held && heldMs && strcmp(node, held) == 0) {
        const long ms = atol(heldMs);
        const struct timespec span = {ms / 1000, (ms % 1000) * 1000000L};
        nanosleep(&span, NULL);
        return EAI_NONAME;
    }
    if (node && held && fifo && strcmp(node, held) == 0) {
        char marker[4096];
        snprintf(marker, sizeof marker, "%s.held", fifo);
        const int made = open(marker, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (made >= 0)
            close(made);
        // Blocks until the test opens the FIFO to write, then until it writes (or closes it).
        const int fd = open(fifo, O_RDONLY);
        if (fd >= 0) {
            char byte = 0;
            (void)!read(fd, &byte, 1);
            close(fd);
        }
        return EAI_NONAME;
    }
    LookUp real = NULL;
    *(void **)(&real) = dlsym(RTLD_NEXT, "getaddrinfo");
    return real(node, service, hints, res);
}
