"""Start-up on MySQL/MariaDB: the job table made or brought up to date, and
failures that never show the password."""
import os
import re
import shutil
import tempfile
import unittest

import harness
from harness import MariaDB, Service, run_binary

PASSWORD = "pa ss@w:rd"


class MySQLStartUp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not shutil.which("mariadbd"):
            raise unittest.SkipTest("mariadb-server is not installed (scripts/install-deps installs it)")
        cls.db = MariaDB()

    @classmethod
    def tearDownClass(cls):
        cls.db.stop()

    def columns(self, db="dravik"):
        out = self.db.sql("SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA='%s' "
                          "AND TABLE_NAME='job' ORDER BY ORDINAL_POSITION" % db)
        return out.split()

    def test_table_created_then_completed_keeping_rows(self):
        self.db.sql("CREATE DATABASE fresh; GRANT ALL ON fresh.* TO 'dravik'@'%';")
        with Service(args=["-db_type", "mysql"], db_dsn=self.db.dsn(db="fresh")) as svc:
            self.assertEqual(svc.get("/supported-images").status, 200)
            self.assertEqual(svc.stop(), 0)
            self.assertNotIn(PASSWORD, svc.log() + svc.stdout() + svc.stderr())
        self.assertEqual(self.columns("fresh"),
                         ["id", "status", "data", "result", "created", "started", "ended", "ttl", "messages", "cloud"])

        # An older table without some columns: they are added, the rows stay.
        self.db.sql("CREATE DATABASE older; GRANT ALL ON older.* TO 'dravik'@'%';"
                    "CREATE TABLE older.job (id VARCHAR(64) PRIMARY KEY NOT NULL, status INT);"
                    "INSERT INTO older.job VALUES ('kept', 2);")
        with Service(args=["-db_type", "mysql"], db_dsn=self.db.dsn(db="older")) as svc:
            self.assertEqual(svc.stop(), 0)
        self.assertEqual(self.columns("older"),
                         ["id", "status", "data", "result", "created", "started", "ended", "ttl", "messages", "cloud"])
        self.assertEqual(self.db.sql("SELECT id, status FROM older.job").split(), ["kept", "2"])

    def test_password_with_quote_and_backslash(self):
        self.db.sql("CREATE USER 'quoted'@'%' IDENTIFIED BY 'it''s a \\\\ pw'; GRANT ALL ON dravik.* TO 'quoted'@'%';")
        with Service(args=["-db_type", "mysql"], db_dsn=self.db.dsn(user="quoted", password="it's a \\ pw")) as svc:
            self.assertEqual(svc.get("/supported-images").status, 200)
            self.assertEqual(svc.stop(), 0)

    def test_wrong_password(self):
        d = tempfile.mkdtemp(prefix="dravik-mysql-")
        self.addCleanup(shutil.rmtree, d, ignore_errors=True)
        r = run_binary(["-db_type", "mysql", "-db_dsn", self.db.dsn(password="WrongPw-Canary")], cwd=d)
        self.assertEqual(r.returncode, 1)
        err = r.stderr.decode()
        self.assertRegex(err, r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Can't ping mysql database: .*Access denied")
        self.assertNotIn("WrongPw-Canary", err + r.stdout.decode())
        self.assertEqual(os.listdir(d), [])


if __name__ == "__main__":
    unittest.main()
