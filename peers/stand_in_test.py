# Shared by the stand-in tests: runs a stand-in with its control channel on
# stdin, reads its READY line and sends control commands.

import json
import subprocess


class StdinStandIn:
    """A mixin for unittest.TestCase: start() runs the program, stop() ends it."""

    def start(self, argv):
        self.proc = subprocess.Popen(["/usr/bin/python3"] + argv + ["--control-stdin"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        ready = self.proc.stdout.readline().split()
        self.assertEqual(ready[:1], ["READY"])
        return dict(w.split("=", 1) for w in ready[1:])

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(10)
        self.proc.stdout.close()

    def command(self, line):
        """Sends a command; returns its JSON answer, or the line when it has none."""
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().strip()
        self.assertTrue(answer.startswith("OK"), "%s -> %s" % (line, answer))
        return json.loads(answer[3:]) if len(answer) > 3 and answer[3] in "[{\"0123456789" else answer
