"""One fixture base class per cloud world of the black-box tests.

A world is a peer or fake cloud started once for a class of tests, and the
service started with its endpoint overrides pointing at it; both stop when the
class ends (also when the service fails to start). A test class names its
world by its base class and adds what is its own:

    class GceMachines(worlds.GceWorld):
        EMAIL = "machines@machines-project.iam.gserviceaccount.com"

        def setUp(self):
            self.control("/_machines", {"reset": True})

Every server listens on 127.0.0.1 only.
"""
import unittest

import harness
from harness import DO_TOKEN, Service, new_service_key, request

CLOSED = "http://127.0.0.1:9/"


class CloudWorld(unittest.TestCase):
    """The frame of every world: start_peer() (None: no peer), prepare() once the
    peer is up, then the service with service_env(). cls.fake is the peer."""

    FAKE = None  # tests/fakes/<FAKE>.py, started with FAKE_ARGS
    FAKE_ARGS = ()
    fake = None
    svc = None

    @classmethod
    def start_peer(cls):
        return harness.start_fake(cls.FAKE, *cls.FAKE_ARGS) if cls.FAKE else None

    @classmethod
    def prepare(cls):
        pass

    @classmethod
    def service_env(cls):
        return {}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.fake = cls.start_peer()
        try:
            cls.prepare()
            cls.svc = Service(env=cls.service_env()).start()
        except BaseException:
            cls.stop_world()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.stop_world()
        super().tearDownClass()

    @classmethod
    def stop_world(cls):
        if cls.svc is not None:
            cls.svc.cleanup()
            cls.svc = None
        if cls.fake is not None:
            cls.fake.stop()
            cls.fake = None

    @classmethod
    def control(cls, path, body, status=204):
        """One control request (JSON body) to the fake; it must answer status."""
        a = request(cls.fake.port, "POST", path, {"Content-Type": "application/json"}, body)
        assert a.status == status, a
        return a


class NoCloudWorld(CloudWorld):
    """No peer: every cloud endpoint points at a closed loopback port, so a
    route that reaches a cloud fails fast instead of leaving the machine."""

    @classmethod
    def service_env(cls):
        return {"AWS_ENDPOINT_URL": CLOSED, "DIGITALOCEAN_API_URL": CLOSED, "AZURE_RESOURCE_MANAGER_ENDPOINT": CLOSED,
                "AZURE_AUTHORITY_HOST": CLOSED, "CLOUDSDK_API_ENDPOINT_OVERRIDES_COMPUTE": CLOSED}


class MotoWorld(CloudWorld):
    """moto (EC2, S3) as the AWS endpoint; cls.moto is the peer. moto_env():
    moto's own settings (MOTO_AMIS_PATH, ...)."""

    @classmethod
    def moto_env(cls):
        return None

    @classmethod
    def start_peer(cls):
        cls.moto = harness.start_moto(cls.moto_env())
        return cls.moto

    @classmethod
    def service_env(cls):
        return {"AWS_ENDPOINT_URL": cls.moto.url}


class AwsFakeWorld(CloudWorld):
    """A fake of tests/fakes/ (FAKE) as the AWS endpoint."""

    @classmethod
    def service_env(cls):
        return {"AWS_ENDPOINT_URL": cls.fake.url}


class DigitalOceanWorld(CloudWorld):
    """The DigitalOcean fake, which takes DO_TOKEN."""

    FAKE = "digitalocean"
    FAKE_ARGS = ("--token", DO_TOKEN)

    @classmethod
    def service_env(cls):
        return {"DIGITALOCEAN_API_URL": cls.fake.url + "/"}


class GceWorld(CloudWorld):
    """The Compute Engine fake (and its token endpoint) with one service
    account, EMAIL and KID, whose private key is cls.pem."""

    FAKE = "gce"
    EMAIL = "dravik-test@test-project.iam.gserviceaccount.com"
    KID = "2f1c0e6a5b4d3c2b1a09f8e7d6c5b4a392817161"

    @classmethod
    def prepare(cls):
        cls.pem, pub = new_service_key()
        cls.register(cls.EMAIL, cls.KID, pub)

    def new_project(self, prefix):
        """A project no earlier test of the class used: the fake starts each
        project with its recorded state."""
        type(self).projects = getattr(type(self), "projects", 0) + 1
        return "%s%d" % (prefix, type(self).projects)

    @classmethod
    def register(cls, email, kid, public_pem):
        cls.control("/_accounts", {"client_email": email, "private_key_id": kid, "public_key": public_pem})

    @classmethod
    def service_env(cls):
        return {"CLOUDSDK_API_ENDPOINT_OVERRIDES_COMPUTE": cls.fake.url + "/compute/v1/"}


class AzureWorld(CloudWorld):
    """The Azure fake: Azure AD's token endpoint and Resource Manager."""

    FAKE = "azure"

    @classmethod
    def service_env(cls):
        return {"AZURE_AUTHORITY_HOST": cls.fake.url + "/", "AZURE_RESOURCE_MANAGER_ENDPOINT": cls.fake.url}
