"""Builds the Python module kestrum with the project's own CMake: the native
part (kestrum._kestrum) over the same reader as the command line, and the
package beside it (python/kestrum)."""
import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent
VERSION = re.search(r"project\(Kestrum VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text()).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        subprocess.check_call(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                               "-DBUILD_TESTING=OFF", "-DKESTRUM_MAN_PAGE=OFF", "-DKESTRUM_PYTHON=ON",
                               "-DPython3_EXECUTABLE=" + sys.executable])
        subprocess.check_call(["cmake", "--build", str(build), "--target", "_kestrum", "--parallel",
                               str(os.cpu_count() or 2)])
        built = next((build / "python" / "kestrum").glob("_kestrum*"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=VERSION,
    packages=["kestrum"],
    package_dir={"kestrum": "python/kestrum"},
    ext_modules=[Extension("kestrum._kestrum", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # Beside the README's build folders, not in them.
    options={"build": {"build_base": "build-python"}},
    zip_safe=False,
)
