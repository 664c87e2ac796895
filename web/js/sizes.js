// File sizes as people read them: "1,5 МБ", "820,0 КБ".

export function formatSize(bytes) {
  const mb = 1024 * 1024;
  const one = (value) => value.toLocaleString('ru-RU', {minimumFractionDigits: 1, maximumFractionDigits: 1});
  if (bytes >= mb) return one(bytes / mb) + ' МБ';
  return one(Math.max(0.1, bytes / 1024)) + ' КБ';
}
