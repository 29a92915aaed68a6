// Proves that module scripts with relative imports load from the mapped folder.
export const probe = "module-ok";
