// SPDX-License-Identifier: MIT
// Builds the reader page into the folder given as the first argument:
// index.html, reader.css, one bundled ES module, reader.js, and the search
// worker's script, search-worker.js. Everything is
// referenced by relative URL because the host serves the page from its own
// folder under a custom scheme where absolute http URLs do not load.
//
//   node page/build.mjs <outdir> [--version X.Y.Z]
//
// The version is the program's, from CMake; without --version it is read
// from the project() line of the top CMakeLists.txt, its one home.
//
// Patches in patches/*.patch are applied to foliate-js sources while bundling
// (never to node_modules on disk), so `npm ci` stays reproducible.

import { build } from 'esbuild'
import { readFile, readdir, mkdir, copyFile } from 'node:fs/promises'
import { realpathSync } from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { applyPatch, parsePatches } from './patches/apply-patch.mjs'

const here = path.dirname(fileURLToPath(import.meta.url))
const args = process.argv.slice(2)
const flag = args.indexOf('--version')
const givenVersion = flag >= 0 ? args.splice(flag, 2)[1] : null
const outdir = path.resolve(args[0] ?? path.join(here, 'dist'))
// esbuild names a module by its real path: where node_modules is a link
// (a second checkout sharing the first's), the patches must still find it.
const foliateDir = realpathSync(path.join(here, 'node_modules', 'foliate-js'))

const loadPatches = async () => {
    const dir = path.join(here, 'patches')
    const files = (await readdir(dir)).filter(f => f.endsWith('.patch')).sort()
    const byFile = new Map()
    for (const f of files) {
        for (const p of parsePatches(await readFile(path.join(dir, f), 'utf8'), f)) {
            const list = byFile.get(p.file) ?? []
            list.push(p)
            byFile.set(p.file, list)
        }
    }
    return byFile
}

// foliate-js modules that the reader never uses (other formats, its own zip
// copy) are replaced by a stub so they neither bloat nor slow the page.
const UNUSED = new Set([
    'vendor/zip.js', 'vendor/fflate.js', 'mobi.js', 'fb2.js', 'comic-book.js',
    'tts.js', 'dict.js', 'opds.js',
])

const foliatePlugin = patches => ({
    name: 'foliate',
    setup(b) {
        b.onResolve({ filter: /.*/ }, args => {
            if (!args.importer.startsWith(foliateDir)) return
            const target = path.resolve(path.dirname(args.importer), args.path)
            const rel = path.relative(foliateDir, target).split(path.sep).join('/')
            if (UNUSED.has(rel)) return { path: rel, namespace: 'unused' }
        })
        b.onLoad({ filter: /.*/, namespace: 'unused' }, args => ({
            contents: `throw new Error(${JSON.stringify(args.path + ' is not part of the reader')})`,
            loader: 'js',
        }))
        b.onLoad({ filter: /\.js$/ }, async args => {
            if (!args.path.startsWith(foliateDir)) return
            const rel = path.relative(foliateDir, args.path).split(path.sep).join('/')
            const list = patches.get(rel)
            if (!list) return
            let text = await readFile(args.path, 'utf8')
            for (const p of list) text = applyPatch(text, p)
            return { contents: text, loader: 'js', resolveDir: path.dirname(args.path) }
        })
    },
})

const programVersion = async () => {
    if (givenVersion) return givenVersion
    const cmake = await readFile(path.join(here, '..', 'CMakeLists.txt'), 'utf8')
    const found = /project\(\s*\w+\s+VERSION\s+([0-9.]+)/.exec(cmake)
    if (!found) throw new Error('no version in the project() line of CMakeLists.txt')
    return found[1]
}

const main = async () => {
    const patches = await loadPatches()
    const version = await programVersion()
    await mkdir(outdir, { recursive: true })
    const result = await build({
        entryPoints: [path.join(here, 'src', 'main.js')],
        outfile: path.join(outdir, 'reader.js'),
        bundle: true,
        format: 'esm',
        target: 'safari17',
        minify: true,
        sourcemap: false,
        legalComments: 'eof',
        plugins: [foliatePlugin(patches)],
        logLevel: 'warning',
        metafile: true,
        define: { __QUIRELLE_VERSION__: JSON.stringify(version) },
    })
    // The search worker: its own classic script beside reader.js, which
    // starts it by that relative URL (the page's CSP: worker-src 'self').
    const worker = await build({
        entryPoints: [path.join(here, 'src', 'search', 'search-worker.js')],
        outfile: path.join(outdir, 'search-worker.js'),
        bundle: true,
        format: 'iife',
        target: 'safari17',
        minify: true,
        sourcemap: false,
        legalComments: 'eof',
        logLevel: 'warning',
        metafile: true,
    })
    for (const f of ['index.html', 'reader.css'])
        await copyFile(path.join(here, 'src', f), path.join(outdir, f))
    const bytes = [result, worker].flatMap(r => Object.values(r.metafile.outputs)).reduce((a, o) => a + o.bytes, 0)
    console.log(`reader page ${version} built into ${outdir} (${(bytes / 1024).toFixed(0)} KiB of script)`)
}

main().catch(e => {
    console.error(e)
    process.exit(1)
})
