// Relative time of a past moment; computed on drawing, never renewed by a timer.
// A month counts 30 days and a year 12 such months.
export function timeAgo(moment: Date | string | number, now: number = Date.now()): string {
  const at = moment instanceof Date ? moment.getTime() : new Date(moment).getTime();
  const seconds = Math.floor((now - at) / 1000);
  if (!(seconds >= 60)) return "just now";
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  const days = Math.floor(hours / 24);
  if (days < 30) return `${days}d ago`;
  const months = Math.floor(days / 30);
  if (months < 12) return `${months}mo ago`;
  return `${Math.floor(months / 12)}y ago`;
}
