"""scripts/check-output: the tree writes to standard output only through the
stream the root judges every run by, and a new road around it is named with
its file and line, whichever way it writes."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(ROOT, "scripts", "check-output")


def check(root):
    p = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True, timeout=120)
    return p.returncode, p.stderr


class OutputRoadsTest(unittest.TestCase):
    def test_the_tree_has_no_road_around_the_rule(self):
        self.assertEqual(check(ROOT), (0, ""))

    def test_every_road_around_the_rule_is_named(self):
        tree = tempfile.mkdtemp(prefix="vok-roads-")
        self.addCleanup(shutil.rmtree, tree, True)
        roads = [
            'std::cout << "x";',
            'std::printf("%d", 1);',
            'printf("%d", 1);',
            'puts("x");',
            'fmt::print("{}", 1);',
            'std::fwrite(p, 1, n, stdout);',
            '::write(1, p, n);',
            'write(STDOUT_FILENO, p, n);',
            'std::ofstream f("/dev/stdout");',
            'dup2(fd, 1);',
        ]
        quiet = [
            'std::fprintf(stderr, "%d", 1);',
            'fmt::print(stderr, "{}", 1);',
            'std::snprintf(buf, sizeof buf, "%d", 1);',
            '*env.Out << "printf( stdout std::cout";',
            '// std::cout << "in a comment";',
            '/* puts("x"); */',
            'err->write(p, 1);',
        ]
        folder = os.path.join(tree, "internal", "product", "new")
        os.makedirs(folder)
        with open(os.path.join(folder, "new_cmd.cc"), "w") as f:
            f.write("\n".join(["void f() {"] + roads + quiet + ["}"]) + "\n")
        code, err = check(tree)
        self.assertEqual(code, 1, err)
        lines = [line for line in err.splitlines() if line.startswith("internal/")]
        self.assertEqual([int(line.split(":")[1]) for line in lines], list(range(2, 2 + len(roads))), err)
        self.assertIn("check-output: %d roads to standard output" % len(roads), err)


if __name__ == "__main__":
    unittest.main()
