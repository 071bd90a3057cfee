"""The memory bench ends only the keeper hosts its own run started: a host of
another run on the same machine, under the same name, is left running."""
import os, shutil, subprocess, sys, tempfile, unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import memory  # noqa: E402


def host_in(folder):
    """A process named as a keeper host, run from `folder`."""
    program = os.path.join(folder, "bin", "keeper-host", "vsl-keeper-host")
    os.makedirs(os.path.dirname(program))
    shutil.copy2(shutil.which("sleep"), program)
    return subprocess.Popen([program, "600"])


class KeeperHosts(unittest.TestCase):
    def test_only_the_hosts_of_this_run_are_found(self):
        ours, theirs = tempfile.mkdtemp(), tempfile.mkdtemp()
        procs = [host_in(ours), host_in(theirs)]
        try:
            self.assertEqual(memory.keeper_hosts(ours), [procs[0].pid])
            self.assertEqual(memory.keeper_hosts(theirs), [procs[1].pid])
        finally:
            for p in procs:
                p.kill()
                p.wait()
            shutil.rmtree(ours)
            shutil.rmtree(theirs)


if __name__ == "__main__":
    unittest.main()
