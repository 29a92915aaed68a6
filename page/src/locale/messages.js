// SPDX-License-Identifier: MIT
// The reader's user interface texts. They are Japanese, like the host's menus.

// Each kind of failure: what happened and what the reader can do about it,
// and the technical reason in Japanese for the line below them
// (TEXT.errorReason): a phrase the error's own message follows in
// brackets, since that comes from a library in English and is what a
// report needs; or a function of the error that says all of it. An
// unexpected error has only its own message.
export const ERRORS = {
    'not-zip': {
        title: 'この本を開けませんでした',
        detail: 'このファイルは EPUB ではありません（ZIP 形式のファイルではありません）。EPUB ファイルを選んでください。',
        reason: 'ZIP 形式の印がありません',
    },
    'no-package': {
        title: 'この本を開けませんでした',
        detail: 'EPUB の中に本の構成を記したファイル（パッケージ文書）が見つかりません。'
            + 'EPUB として作られたファイルか確かめ、入手元から改めて入手してください。',
        reason: 'パッケージ文書を読み込めません',
    },
    'corrupt': {
        title: 'この本を開けませんでした',
        detail: 'ファイルが壊れているため、内容を読み取れませんでした。'
            + 'ダウンロードが途中で終わっていないか確かめ、もう一度ダウンロードしてから開いてください。',
        reason: 'ZIP のデータを読み取れません',
    },
    'empty': {
        title: 'この本を開けませんでした',
        detail: 'ファイルが空です（0 バイト）。保存やダウンロードが終わっているか確かめてから、もう一度開いてください。',
        reason: 'ファイルの大きさが 0 バイトです',
    },
    'no-content': {
        title: 'この本を開けませんでした',
        detail: 'この EPUB には表示できる本文がありません。別の版や別の形式のファイルがあれば、そちらを開いてください。',
        reason: '表示できる形式の本文の文書がありません',
    },
    'missing-file': {
        title: 'この本を開けませんでした',
        detail: '本の構成を記したファイル（パッケージ文書）に載っている本文などのファイルが、EPUB の中にありません。'
            + 'ファイルが途中までしか保存されていないか、作るときに漏れたおそれがあります。入手元から改めて入手してください。',
        reason: error => `EPUB（ZIP）の中に「${error.file}」がありません`,
    },
    'inflate-limit': {
        title: 'この本を開けませんでした',
        detail: '圧縮データが大きすぎます。EPUB の中のファイルが、展開すると本のファイルの大きさに見合わないほど大きくなるため、'
            + 'メモリーを使い果たさないよう読み込みを止めました。壊れているか、意図的に作られたファイルのおそれがあります。'
            + '入手元から改めて入手してください。',
        reason: '展開した大きさが上限を超えました',
    },
    'xml-entities': {
        title: 'この本を開けませんでした',
        detail: 'EPUB の中の文書に、展開すると極端に大きくなる XML の実体宣言（エンティティ）など、安全に読み込めない宣言があるため、'
            + '読み込みを止めました。入手元から修正された版を入手してください。',
        reason: '安全に読み込めない XML の宣言があります',
    },
    'unknown': {
        title: 'この本を開けませんでした',
        detail: '予期しない問題が起きました。もう一度開いてみて、同じことが起きるときは下の詳細を添えて報告してください。',
    },
}

// A count of pixels as Japanese writes large numbers: 5000 万, 1.5 億.
const pixelCount = n => n >= 1e8 ? `${Math.round(n / 1e7) / 10} 億` : n >= 1e4 ? `${Math.round(n / 1e4)} 万` : `${n} `

export const TEXT = {
    // The list of a section's hidden notes, for screen readers.
    notesList: 'この章の注',
    loadingDecode: '本を読み込んでいます…',
    loadingOpen: '本を開いています…',
    cancelOpen: '中止',
    loadingProgress: '進み具合',
    simplified: {
        title: 'この章は簡略化して表示しています',
        detail: '要素の入れ子が深すぎて表示が止まってしまうため、深い部分の構造を平らにしました。'
            + '文章はそのまま残っていますが、見た目は本来と異なることがあります。',
    },
    // An image the engine was not given to decode (media-budgets.js).
    withheld: {
        title: '画像を表示していません',
        tooLarge: (width, height, limit) => `${width} × ${height} ピクセルの画像は、表示すると多くのメモリーを使うため`
            + `表示しません（1 枚 ${pixelCount(limit)}ピクセルまで）。`,
        sectionFull: limit => `この章の画像を合わせるとメモリーの上限（章ごとに ${pixelCount(limit)}ピクセル）を超えるため、`
            + 'これ以降の画像は表示しません。',
        unreadable: '画像の大きさを読み取れないため表示しません。',
        failed: reason => `画像を読み込めませんでした（${reason}）。`,
    },
    // SVG <use> elements left out of a document (book-markup.js).
    references: {
        title: 'この章の図の一部を省いて表示しています',
        detail: '図の中で同じ形を繰り返し参照して描く指定（SVG の use 要素）が、展開すると極端に多くなるため、'
            + 'メモリーを使い果たさないよう参照による描画を省きました。',
    },
    // A section that could not be read once the book was open: the page
    // shown in its place.
    unreadableSection: {
        title: 'この部分は表示できません',
        detail: '本の中のこの部分を読み込めなかったため、代わりにこのページを表示しています。'
            + '前後のページはそのまま読めます。',
        name: (label, href) => label ? `「${label}」（${href}）` : href,
    },
    previousKept: '前の本をそのまま表示しています。',
    errorReason: reason => `詳細: ${reason}`,
    errorReasonWith: (reason, message) => `詳細: ${reason}（${message}）`,
    missingFile: path => `見つからないファイル: ${path}`,
    untitled: '無題',
    noToc: 'この本には目次がありません。',
    toc: '目次',
    noBookToc: '本が開かれていないので、目次はありません。「操作」メニューの「開く」から本を開いてください。',
    noBookSearch: '本が開かれていないので、検索できません。「操作」メニューの「開く」から本を開いてください。',
    tocBranch: label => `「${label}」の下の項目`,
    searching: '検索中…',
    searchDone: n => n ? `${n} 件見つかりました` : '見つかりませんでした',
    searchProgress: (percent, n) => `検索中… ${percent}%（${n} 件）`,
    searchEmpty: '検索する語句を入力してください',
    searchAt: (i, n, done) => done ? `${n} 件中 ${i} 件目` : `${i} 件目（検索中…）`,
    searchWrappedToStart: '最後まで検索したので、最初の一致に戻りました',
    searchWrappedToEnd: '最初まで検索したので、最後の一致に戻りました',
    searchNoChapter: '（章名なし）',
    page: (cur, total) => `${cur} / ${total}`,
    pages: (first, last, total) => first === last ? `${first} / ${total}` : `${first}–${last} / ${total}`,
    printPage: label => `p. ${label}`,
    spokenPage: (cur, total) => `${cur} / ${total} ページ`,
    spokenPages: (first, last, total) => first === last ? `${first} / ${total} ページ` : `${first}–${last} / ${total} ページ`,
    printPages: (first, last) => `pp. ${first}–${last}`,
    percent: p => `${p}%`,
    footnote: '注',
    footnoteGo: '注の場所へ移動',
    // Looking a word up (ui/dictionary-popup.js).
    dictionary: '辞書',
    dictionaryLoading: '辞書を読み込んでいます…',
    dictionaryNone: word => `「${word}」は辞書に見つかりませんでした`,
    dictionaryUnavailable: '辞書を引けませんでした',
    dictionaryOn: '音読み',
    dictionaryKun: '訓読み',
    dictionaryMeaning: '意味',
    // The credit each source's licence asks for where its text is shown.
    dictionaryCredit: sources => sources.map(s => ({
        EDICT: 'EDICT © EDRDG（CC BY-SA 4.0）',
        KANJIDIC: 'KANJIDIC © EDRDG（CC BY-SA 4.0）',
        WordNet: 'WordNet 3.0 © Princeton University',
    })[s] ?? s).join('・'),
    whereAmI: ({ title, section, position }) => [title, section, position].filter(Boolean).join('、'),
    whereNoBook: '本が開かれていません。',
    caretOn: 'キャレット移動：オン（矢印キーで文字単位に移動、Shift で選択、Esc でページ送りに戻る）',
    caretOff: 'キャレット移動：オフ（矢印キーでページ送り）',
    // The mark shown while caret browsing is on.
    caretIndicator: 'キャレット移動',
    printPageNotFound: label => `ページ「${label}」はこの本にありません`,
    bookOpened: ({ title, author }) => `「${title}」${author ? `（${author}）` : ''}を開きました`,
    // Reading aloud (speech/).
    readAloud: {
        play: '読み上げ',
        pause: '一時停止',
        states: { playing: '読み上げ中', paused: '一時停止', stopped: '読み上げ停止' },
        ended: '本の終わりまで読み上げました',
        noBook: '本が開かれていないので、読み上げられません。「操作」メニューの「開く」から本を開いてください。',
        noVoice: language => `${language}の音声がないため、${language}の部分は読み上げずに先へ進みます`,
        voiceUnavailable: (language, reason) => `${language}の音声は${reason}。${language}の部分は読み上げずに先へ進みます`,
        skipped: excerpt => `音声を作れなかった文を飛ばしました: 「${excerpt}」`,
        unknownLanguage: '不明な言語',
        voiceFor: language => `${language}の音声`,
        bestVoice: '自動',
        noVoiceChoice: '音声がありません',
        failed: reason => `本の朗読音声を再生できないため、読み上げを止めました（${reason}）`,
        fallback: reason => `本の朗読音声を再生できないため、合成音声で読み上げます（${reason}）`,
        nothing: 'ここから先に読み上げる文が見つかりませんでした',
        unheardOther: (voice, other) => `音声「${voice}」の読み上げが聞こえなかったため、音声「${other}」で読み直します`,
        unheardStopped: voice => `音声「${voice}」の読み上げが聞こえなかったため、読み上げを止めました`,
        volumeText: percent => `音量 ${percent}%`,
        markColour: '読み上げ箇所の色',
        markColours: { blue: '青', green: '緑', pink: '桃色', grey: '灰色' },
        // A book's own recorded narration (media overlays).
        narration: (narrators, duration) => [
            '本の朗読音声', narrators.length ? `朗読: ${narrators.join('、')}` : '', duration ? `全 ${duration}` : '',
        ].filter(Boolean).join('　'),
    },
    settings: {
        fontSize: '文字の大きさ',
        lineHeight: '行間',
        lineHeightBook: '本の指定',
        margin: '余白',
        margins: { narrow: '狭い', normal: '普通', wide: '広い', wider: 'とても広い' },
        theme: 'テーマ',
        themes: { light: '白', sepia: 'セピア', dark: '黒', contrast: 'ハイコントラスト' },
        publisherStyles: '出版社のスタイルを使う',
        writingMode: '組み方向',
        writingModes: { auto: '本の指定', horizontal: '横書き', vertical: '縦書き' },
        tcy: '縦中横',
        tcyChoices: { auto: '自動', book: '本の指定のみ' },
        motion: '動き',
        motionChoices: { book: '本の指定', reduced: '控えめ' },
        ruby: 'ルビ（ふりがな）を表示',
        flow: '表示方法',
        flows: { auto: '本の指定', paginated: 'ページ送り', scrolled: 'スクロール' },
        columns: '段組み',
        columnChoices: { auto: '自動', 1: '1段', 2: '2段' },
        zoom: '固定レイアウトの拡大',
        typeface: '書体',
        typefaces: { book: '本の指定', serif: '明朝 / Serif', sans: 'ゴシック / Sans' },
        zooms: { 'fit-page': 'ページ全体', 'fit-width': '幅に合わせる' },
    },
}

// Shown at the top of the document read after spine items that nothing can
// show (no usable manifest fallback); the items follow, one per line.
export const SKIPPED = {
    title: '表示できない部分を飛ばしました',
    detail: '本の中のこの前にある次の項目は、表示できない形式で、代わりに表示できるもの（フォールバック）もないため、読む順から外しました。',
}

// Shown at the top of a book document that is not well-formed XHTML.
export const MALFORMED = {
    title: 'この文書には XML の誤りがあります',
    detail: '書式の誤りのため、この部分は本来の形で表示されていない可能性があります。',
}
