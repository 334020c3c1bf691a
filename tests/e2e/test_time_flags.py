"""Every flag that sets how long something may take: a value whose end falls
past the clock's is refused as bad input before anything is sent, on every
command alike."""

import mcp_fixture

PAST_THE_CLOCK = ["9999999999", "18446744045", "9223372036854775807"]


class TimeFlagsTest(mcp_fixture.McpTestCase):
    def run_env(self):
        return self.keys_env(VOK_ENDPOINT_NBK=self.host, VOK_ENDPOINT_TRN=self.host, VOK_REGION="zn-east-1")

    def test_a_time_past_the_clocks_end_is_refused_before_anything_is_sent(self):
        self.use()
        cases = [
            (["nbk", "instance", "exec", "--timeout", "{}", "--", "ls"], "--timeout"),
            (["nbk", "instance", "wait", "nbk-1001", "--for", "Running", "--timeout", "{}"], "--timeout"),
            (["nbk", "instance", "sanity-check", "nbk-1001", "--timeout", "{}"], "--timeout"),
            (["nbk", "instance", "rootfs-usage", "--timeout", "{}"], "--timeout"),
            (["trn", "job", "exec", "dlc-running", "--timeout", "{}", "--", "ls"], "--timeout"),
            (["trn", "job", "wait", "dlc-running", "--timeout", "{}"], "--timeout"),
            (["trn", "job", "submit", "--name", "n", "--command", "c", "--image", "i", "--worker-spec", "s",
              "--wait", "--wait-timeout", "{}"], "--wait-timeout"),
        ]
        for value in PAST_THE_CLOCK:
            for argv, flag in cases:
                args = [a.replace("{}", value) for a in argv]
                with self.subTest(args=args):
                    r = self.vok(*args, env=self.run_env())
                    self.assertEqual((r.code, r.out), (2, ""), r)
                    self.assertTrue(r.err.startswith(f"Error: {flag} {value} is out of range: at most "), r)
        self.assertEqual(self.requests(), [])
        self.assertEqual(self.mcp_records(), [])
