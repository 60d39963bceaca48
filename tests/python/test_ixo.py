"""The Python module over the C interface: build, list, read, stream, extract, errors."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.environ["IXO_PYTHON_DIR"])
import ixo  # noqa: E402

IXO_BINARY = os.environ["IXO_BINARY"]
TEXT = b"the quick brown fox jumps over the lazy dog\r\n" * 5000


class IxoModuleTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        self.archive = os.path.join(self.root, "py.ixo")
        with open(os.path.join(self.root, "Meeting notes.txt"), "wb") as f:
            f.write(TEXT)
        with ixo.create(self.archive) as archive:
            archive.add(os.path.join(self.root, "Meeting notes.txt"))
            archive.writestr("sub/café.txt", TEXT[:1000])
            archive.writestr("big.bin", bytes(range(256)) * 4096)

    def tearDown(self):
        self.dir.cleanup()

    def test_entries_read_and_stream_what_was_added(self):
        with ixo.open(self.archive) as archive:
            names = [(e.dos_name, e.host_name, e.method) for e in archive.entries()]
            self.assertEqual(names, [("MEETIN~1.TXT", "MEETIN~1.TXT", "text"), ("SUB\\CAFé.TXT", "SUB/CAFé.TXT", "text"),
                                     ("BIG.BIN", "BIG.BIN", "data")])
            self.assertEqual(archive.read("meetin~1.txt"), TEXT)
            self.assertEqual(archive.read("SUB/CAFé.TXT"), TEXT[:1000])
            with archive.open("BIG.BIN") as stream:
                first = stream.read(1000)
                rest = stream.read()
            self.assertEqual(first + rest, bytes(range(256)) * 4096)
            with archive.open("BIG.BIN") as stream:  # closed early: the restore stops
                self.assertEqual(len(stream.read(10)), 10)
            self.assertRaises(KeyError, archive.getentry, "NONE.TXT")

    def test_the_program_reads_what_the_module_wrote_and_extractall_matches_it(self):
        tested = subprocess.run([IXO_BINARY, "t", self.archive], capture_output=True)
        self.assertEqual(tested.returncode, 0, tested.stdout)
        out = os.path.join(self.root, "out")
        os.mkdir(out)
        with ixo.open(self.archive) as archive:
            self.assertEqual(archive.extractall(out), (3, 0, 0))
        with open(os.path.join(out, "SUB", "CAFé.TXT"), "rb") as f:
            self.assertEqual(f.read(), TEXT[:1000])

    def test_add_tree_makes_what_ixo_a_r_makes(self):
        tree = os.path.join(self.root, "tree")
        os.makedirs(os.path.join(tree, "sub"))
        for name, data in (("Read me.txt", TEXT[:3000]), ("sub/x.bin", bytes(range(256)) * 40)):
            with open(os.path.join(tree, name), "wb") as f:
                f.write(data)
        made = subprocess.run([IXO_BINARY, "a", "/r", "../by_ixo.ixo"], cwd=tree, capture_output=True)
        self.assertEqual(made.returncode, 0, made.stdout)
        with ixo.create(os.path.join(self.root, "by_py.ixo")) as archive:
            archive.add_tree(tree)
        with open(os.path.join(self.root, "BY_IXO.IXO"), "rb") as a, open(os.path.join(self.root, "by_py.ixo"), "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_errors_name_their_kind(self):
        with self.assertRaises(ixo.IoError) as missing:
            ixo.open(os.path.join(self.root, "missing.ixo"))
        self.assertEqual(missing.exception.errno, 2)
        with open(os.path.join(self.root, "not.ixo"), "wb") as f:
            f.write(b"ZIP")
        self.assertRaises(ixo.NotAnArchive, ixo.open, os.path.join(self.root, "not.ixo"))
        with open(self.archive, "rb") as f:
            image = f.read()
        with open(os.path.join(self.root, "cut.ixo"), "wb") as f:
            f.write(image[:-10])
        self.assertRaises(ixo.DamagedArchive, ixo.open, os.path.join(self.root, "cut.ixo"))
        with ixo.create(os.path.join(self.root, "two.ixo")) as archive:
            archive.writestr("a.txt", b"1")
            self.assertRaises(ixo.InvalidArgument, archive.writestr, "A.TXT", b"2")
        self.assertTrue(ixo.library_version())


if __name__ == "__main__":
    unittest.main()
