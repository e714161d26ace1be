import ze_sdk


def test_package_reexports_the_native_module():
    import _ze_sdk

    assert ze_sdk.__version__ == "0.1.0" == _ze_sdk.__version__
