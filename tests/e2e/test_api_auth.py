"""Where `vok api` takes its credential from, as the fake cloud sees it in
x-zmx-credentials-provider, and what happens when there is none."""

import cloud_fixture
from cloud_fixture import AK, SECRET, STS_AK, STS_SECRET, STS_TOKEN, ENV_AK, ENV_SECRET


class ApiCredentialTest(cloud_fixture.CloudTestCase):
    def bare_env(self, **extra):
        """The fake's endpoint, no credential at all."""
        return self.keys_env(**{"VOK_ACCESS_KEY_ID": None, "VOK_ACCESS_KEY_SECRET": None, **extra})

    def seen(self, env):
        _, echo = self.echo("--path", "/echo", env=env)
        rec = self.only_request()
        return echo, rec

    def config_set(self, key, value):
        r = self.vok("config", "set", key, value)
        self.assertEqual(r.code, 0, r)

    def test_profile_keys(self):
        self.config_set("access_key_id", AK)
        self.config_set("access_key_secret", SECRET)
        echo, rec = self.seen(self.bare_env())
        self.assertEqual((echo["provider"], echo["accessKeyId"]), ("static_ak", AK))
        self.assertIsNone(self.header(rec, "x-zmx-security-token"))
        self.assertIsNone(self.header(rec, "x-zmx-accesskey-id"))

    def test_profile_sts_keys(self):
        self.config_set("access_key_id", STS_AK)
        self.config_set("access_key_secret", STS_SECRET)
        self.config_set("security_token", STS_TOKEN)
        echo, rec = self.seen(self.bare_env())
        self.assertEqual((echo["provider"], echo["accessKeyId"]), ("static_sts", STS_AK))
        self.assertEqual(self.header(rec, "x-zmx-security-token"), STS_TOKEN)
        self.assertEqual(self.header(rec, "x-zmx-accesskey-id"), STS_AK)

    def test_vok_variables(self):
        cases = [
            ({"VOK_ACCESS_KEY_ID": AK, "VOK_ACCESS_KEY_SECRET": SECRET}, "static_ak", AK),
            ({"VOK_ACCESS_KEY_ID": STS_AK, "VOK_ACCESS_KEY_SECRET": STS_SECRET,
              "VOK_SECURITY_TOKEN": STS_TOKEN}, "static_sts", STS_AK),
        ]
        for extra, provider, ak in cases:
            with self.subTest(provider=provider):
                echo, _ = self.seen(self.bare_env(**extra))
                self.assertEqual((echo["provider"], echo["accessKeyId"]), (provider, ak))
                cloud_fixture.control(self.info, "POST", "/reset")

    def test_profile_wins_over_variables(self):
        self.config_set("access_key_id", AK)
        self.config_set("access_key_secret", SECRET)
        echo, _ = self.seen(self.bare_env(ZENTA_CLOUD_ACCESS_KEY_ID=ENV_AK,
                                          ZENTA_CLOUD_ACCESS_KEY_SECRET=ENV_SECRET))
        self.assertEqual((echo["provider"], echo["accessKeyId"]), ("static_ak", AK))

    def test_default_chain_environment(self):
        echo, _ = self.seen(self.bare_env(ZENTA_CLOUD_ACCESS_KEY_ID=ENV_AK,
                                          ZENTA_CLOUD_ACCESS_KEY_SECRET=ENV_SECRET))
        self.assertEqual((echo["provider"], echo["accessKeyId"]), ("default/env", ENV_AK))

    def test_no_credential_anywhere(self):
        r = self.api("zorvel", "Echo", "--path", "/echo", "-o", "json", env=self.bare_env())
        self.assertEqual(r.code, 3, r)
        self.assertEqual(r.json_err()["error"], "AuthenticationFailed")
        self.assertEqual(r.out, "")
        self.assertEqual(self.requests(), [])
        # The text form says the same.
        r = self.api("zorvel", "Echo", "--path", "/echo", "-o", "table", env=self.bare_env())
        self.assertEqual(r.code, 3, r)
        self.assertTrue(r.err.startswith("Error: "), r)
        self.assertEqual(self.requests(), [])

    def test_unknown_key_is_refused_by_the_fake(self):
        env = self.bare_env(VOK_ACCESS_KEY_ID="AKIDUNKNOWN", VOK_ACCESS_KEY_SECRET="nope")
        r = self.api("zorvel", "Echo", "--path", "/echo", "-o", "json", env=env)
        self.assertEqual(r.code, 3, r)
        self.assertEqual(len(self.requests()), 1)

    def test_wrong_secret_is_a_signature_mismatch(self):
        env = self.bare_env(VOK_ACCESS_KEY_ID=AK, VOK_ACCESS_KEY_SECRET=SECRET + "x")
        r = self.api("zorvel", "Echo", "--path", "/echo", "-o", "json", env=env)
        self.assertEqual(r.code, 3, r)
        err = r.json_err()
        self.assertEqual(err["error"], "AuthenticationFailed")
        self.assertIn("SignatureDoesNotMatch", err["message"])
