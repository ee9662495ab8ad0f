// SPDX-License-Identifier: Apache-2.0
// A soong_build with Soong's C/C++ module types, built by scripts/check-soong from the Go source
// Debian packages. Soong's own soong_build gets its module types from the packages a platform
// tree's bootstrap links in; this one links them in by importing them, and otherwise does what
// cmd/soong_build does for a plain build: read the Blueprint files of the module list, resolve
// every module and variant, and write build.ninja.
package main

import (
	"flag"
	"fmt"
	"os"
	"path/filepath"

	"github.com/google/blueprint/bootstrap"

	"android/soong/android"
	_ "android/soong/cc"
	_ "android/soong/etc"
	_ "android/soong/genrule"
	_ "android/soong/phony"
)

func main() {
	flag.Parse()

	// The top-level Blueprint file is the one argument; its directory is the source tree.
	srcDir := filepath.Dir(flag.Arg(0))
	config, err := android.NewConfig(srcDir, bootstrap.BuildDir, bootstrap.ModuleListFile)
	if err != nil {
		fmt.Fprintf(os.Stderr, "%s\n", err)
		os.Exit(1)
	}

	ctx := android.NewContext()
	ctx.Register()
	// The root namespace is the only one, and it is exported, as in cmd/soong_build.
	ctx.SetNameInterface(android.NewNameResolver(func(namespace *android.Namespace) bool {
		return namespace.Path == "."
	}))
	// A dependency Soong cannot find is an error, as in a platform tree that does not set
	// ALLOW_MISSING_DEPENDENCIES.
	ctx.SetAllowMissingDependencies(false)

	bootstrap.Main(ctx.Context, config, config.ConfigFileName, config.ProductVariablesFileName)
}
