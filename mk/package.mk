# The Release suite and the release packages:
#   test-release   the Linux suite built in Release (-O3, where other faults and warnings show)
#                  in build-release/, warnings as errors
#   package        the release packages in dist/: from the Linux build (build/) a .tar.gz and
#                  the libtessivo0 and libtessivo-dev .deb packages, from the Windows build
#                  (build-windows/) a .zip, and from those two archives the NuGet package;
#                  the Python wheels (mk/python.mk)
#   test-packages  package, then the NuGet package's contents and the C# tests run against what
#                  it holds, and the wheels' checks; ctest checks the other packages in each
#                  build (label package)
RELEASE_BUILD_DIR ?= build-release
DIST_DIR ?= dist

.PHONY: release test-release package test-packages clean-package

release: deps
	cmake -S . -B $(RELEASE_BUILD_DIR) $(PROJECT_CONFIG) -DCMAKE_BUILD_TYPE=Release
	+cmake --build $(RELEASE_BUILD_DIR) $(BUILD_JOBS)

test-release: release
	cd $(RELEASE_BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

package: build windows wheel-library
	rm -rf $(DIST_DIR)
	mkdir -p $(DIST_DIR)
	cd $(BUILD_DIR) && cpack -B $(CURDIR)/$(DIST_DIR)
	cd $(WINDOWS_BUILD_DIR) && cpack -B $(CURDIR)/$(DIST_DIR)
	rm -rf $(DIST_DIR)/_CPack_Packages
	./scripts/make-nuget.sh $(BUILD_DIR)/packaging/Tessivo.nuspec $(DIST_DIR)
	$(make_wheels)
	@ls -l $(DIST_DIR)

test-packages: package
	sh tests/package/check_nuget.sh $(DIST_DIR)/Tessivo.*.nupkg .
	$(check_wheels)

clean: clean-package
clean-package:
	rm -rf $(RELEASE_BUILD_DIR) $(DIST_DIR)
