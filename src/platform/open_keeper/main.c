// open-keeper PROGRAM [ARG...]: starts PROGRAM (an opener handing a link to the student's
// application) below itself and keeps what it starts apart from the program that ran it. As the
// subreaper of everything PROGRAM leaves running, it adopts the application once the opener has
// ended, so the application never lands below that program (which ends everything below it) and
// is reaped here when it ends. PROGRAM's exit code goes to descriptor 3 as an int as soon as
// PROGRAM ends; the keeper itself ends once nothing it adopted is left.
//
// Plain C on the C library alone: a copy runs for every link opened, as long as its application.
#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

static int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 127;
}

int main(int argc, char** argv) {
  if (argc < 2) return 127;
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  const pid_t started = fork();
  if (started == 0) {
    close(3);
    execv(argv[1], argv + 1);
    _exit(127);
  }
  // The program that ran the keeper may have stopped waiting for the code: a closed pipe must not
  // end the keeper, which would leave what it keeps to that program.
  signal(SIGPIPE, SIG_IGN);
  int status = 0;
  if (started > 0)
    while (waitpid(started, &status, 0) < 0 && errno == EINTR) {
    }
  const int code = started > 0 ? exit_code(status) : 127;
  ssize_t n = write(3, &code, sizeof code);
  (void)n;
  close(3);
  // What PROGRAM left running is adopted here: reap it until none is left.
  while (waitpid(-1, NULL, 0) > 0 || errno == EINTR) {
  }
  return 0;
}
